/* Copies of R vectors whose data end exactly where their own malloc block
 * ends. R keeps vectors of up to 128 bytes in pages of equal-sized cells, so
 * a read just past the end of one lands in its neighbour and neither
 * AddressSanitizer nor valgrind can see it. These copies are allocated one
 * block each through R's custom-allocator interface, so a read past the end
 * (past the last 8-byte unit: an int vector of odd length keeps 4 spare
 * bytes) touches memory outside any block, which both tools report.
 * Used by the fuzz test and tools/valgrind.R; plain C, built with
 * R CMD SHLIB. */
#include <stdlib.h>
#include <string.h>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rallocators.h>

static void *tight_alloc(R_allocator_t *allocator, size_t size) {
    (void) allocator;
    return malloc(size);
}

static void tight_free(R_allocator_t *allocator, void *block) {
    (void) allocator;
    free(block);
}

/* A copy of a logical, integer or double vector (attributes included, so
 * matrices stay matrices); anything else is returned as it is. */
SEXP tight_copy(SEXP x) {
    size_t size;
    switch (TYPEOF(x)) {
    case LGLSXP: size = sizeof(int); break;
    case INTSXP: size = sizeof(int); break;
    case REALSXP: size = sizeof(double); break;
    default: return x;
    }
    R_allocator_t allocator = {tight_alloc, tight_free, NULL, NULL};
    const R_xlen_t n = XLENGTH(x);
    SEXP y = PROTECT(allocVector3(TYPEOF(x), n, &allocator));
    if (n > 0) memcpy(DATAPTR(y), DATAPTR(x), (size_t) n * size);
    DUPLICATE_ATTRIB(y, x);
    UNPROTECT(1);
    return y;
}
