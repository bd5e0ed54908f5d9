// Checks of the capture-history inputs, made on the main thread before any
// work. They follow the loops of the computation (a history that ends early
// reads nothing after its end; a detector not in use reads no array cell),
// so that only inputs which would make it read outside an argument are
// refused. Positions in messages are R's 1-based ones; where a position is
// the flat index of a cell of an n x S x K (or, for exclusive captures, an
// n x S) array, the cell follows as (animal, occasion, detector), 1-based.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include <ravelkin/arguments.h>

using namespace Rcpp;

// Wraps R's vectors and matrices as views and checks, animal by animal, that the history loops
// will stay inside them. The views are built first and share R's memory, so the R objects must
// outlive them. The checker then finds the largest mask point an animal visits, retraces its
// occasions and detectors in the order of the computation, and tests the highest cell that would
// be read. The first problem found stops with a message naming the argument and position.
HistoryInputs historyInputs(int nIndividuals, int fncode, double cutoff,
                            const IntegerVector& binomN, const IntegerVector& captures,
                            const NumericMatrix& positions,
                            const IntegerVector& positionStart,
                            const IntegerVector& weightColumn,
                            const NumericVector& detArray, const NumericVector& H,
                            const NumericMatrix& gsbval,
                            const NumericMatrix& maskPoints,
                            const NumericMatrix& maskWeight,
                            const IntegerVector& parIndex, const NumericMatrix& effort,
                            const NumericMatrix& hazardSum,
                            const IntegerMatrix& hazardColumn) {
    // NA_INTEGER is the smallest int, so without its own test it would still be refused as
    // negative; naming it keeps the intent plain.
    if (nIndividuals == NA_INTEGER || nIndividuals < 0)
        stop("nIndividuals must be a count of individuals (0 or more)");
    // The last four values are sizes taken from the matrices: mask points from the rows of
    // maskPoints, detectors from the rows of effort, occasions from its columns, and parameter
    // rows from gsbval. Their order must match the members of HistoryInputs.
    return HistoryInputs{nIndividuals, fncode, cutoff,
                         RcppParallel::RVector<int>(binomN),
                         RcppParallel::RVector<int>(captures),
                         RcppParallel::RMatrix<double>(positions),
                         RcppParallel::RVector<int>(positionStart),
                         RcppParallel::RVector<int>(weightColumn),
                         RcppParallel::RVector<double>(detArray),
                         RcppParallel::RVector<double>(H),
                         RcppParallel::RMatrix<double>(gsbval),
                         RcppParallel::RMatrix<double>(maskPoints),
                         RcppParallel::RMatrix<double>(maskWeight),
                         RcppParallel::RVector<int>(parIndex),
                         RcppParallel::RMatrix<double>(effort),
                         RcppParallel::RMatrix<double>(hazardSum),
                         RcppParallel::RMatrix<int>(hazardColumn),
                         maskPoints.nrow(), effort.nrow(), effort.ncol(),
                         gsbval.nrow()};
}

namespace {

const int64_t indexLimit = 2147483647; // cells addressed with 32-bit indices

// Column-major position with the first index running fastest, computed in 64 bits so that a large
// array is reported instead of wrapping round. For i 1, j 2, k 3 in a 10 x 5 array of layers it
// gives 1 + 10 * (2 + 5 * 3) = 171.
int64_t cell3(int64_t i, int64_t j, int64_t k, int64_t ni, int64_t nj) {
    return i + ni * (j + nj * k);
}

// The 1-based cell of 0-based individual i, occasion s and detector k
// (k < 0: a cell of an n x S array), as appended to messages.
std::string cellText(int i, int s, int k) {
    return k < 0 ? tfm::format("(animal %d, occasion %d)", i + 1, s + 1)
                 : tfm::format("(animal %d, occasion %d, detector %d)", i + 1, s + 1, k + 1);
}

// Columns of gsbval that the recorded-position hazard reads.
int parametersRead(int fncode) {
    // Must agree with pointHazard, where codes 15, 17, 18 and 19 read the third column and 14 and
    // 16 stop at sigma. A code that starts using another parameter has to change here as well.
    return (fncode == 15 || fncode == 17 || fncode == 18 || fncode == 19) ? 3 : 2;
}

// Retraces the computation without calculating anything. run() sets maxPoint for an animal before
// the other methods use it, so they depend on being called from there. The input objects are held
// by reference or pointer and must outlive the checker.
class HistoryChecker {
public:
    HistoryChecker(const HistoryInputs& in, const SubsetInputs* subsets,
                   bool normAlwaysRead)
        : in(in), subsets(subsets), normAlwaysRead(normAlwaysRead) {}

    void run() {
        if (in.n > 0 && in.binomN.length() < 1) stop("binomN must have at least one element");
        // NA is the most negative int: it would pass for the code of
        // exclusive detectors, or stop a count history as a negative code
        if (in.n > 0 && in.binomN[0] == NA_INTEGER)
            stop("binomN[1] is NA, not a count-model code (0 or more; negative for "
                 "exclusive detectors)");
        // subsetMaxPoint reads subsetOf[i] without a bounds test of its own and relies on this
        // one.
        if (subsets && subsets->subsetOf.length() < static_cast<std::size_t>(in.n))
            stop("subsetOf has %d elements, fewer than nIndividuals (%d)",
                 static_cast<long long>(subsets->subsetOf.length()), in.n);
        // The marker for an unchecked list is -2 because -1 is a real result, that of an empty
        // list.
        if (subsets) listChecked.assign(subsets->subsetStart.length(), -2);
        for (int i = 0; i < in.n; ++i) {
            // Cell positions grow with the mask point, so testing the largest one covers the rest.
            // With no mask points this is -1, and the checks of cells per mask point are skipped.
            maxPoint = subsets ? subsetMaxPoint(i) : in.M - 1;
            if (in.exclusive())
                exclusive(i);
            else
                counts(i);
            // Weights are checked after the history, and not for an animal without mask points.
            if (maxPoint >= 0) weights(i);
        }
    }

private:
    const HistoryInputs& in;
    const SubsetInputs* subsets;
    const bool normAlwaysRead;
    int maxPoint = -1;            // largest mask point individual i visits, -1 none
    std::vector<int> listChecked; // per subset list: -2 unchecked, else its max point

    // The element of an integer vector at a 64-bit position, which must lie
    // within it and within 32-bit reach.
    static int element(const RcppParallel::RVector<int>& v, int64_t pos, const char* name,
                       int i, int s, int k) {
        // The length test comes before the read below. Callers build pos from non-negative
        // indices, so there is no test for a negative one.
        if (pos >= static_cast<int64_t>(v.length()) || pos > indexLimit) {
            if (k < 0)
                stop("%s has %d elements, but individual %d, occasion %d needs "
                     "element %.0f",
                     name, static_cast<long long>(v.length()), i + 1, s + 1,
                     static_cast<double>(pos + 1));
            stop("%s has %d elements, but individual %d, occasion %d, detector %d "
                 "needs element %.0f",
                 name, static_cast<long long>(v.length()), i + 1, s + 1, k + 1,
                 static_cast<double>(pos + 1));
        }
        // Reading is put off until the position is known to exist; NA is then refused because it
        // would act as a huge negative count or index.
        const int value = v[pos];
        if (value == NA_INTEGER)
            stop("%s[%.0f] is NA %s", name, static_cast<double>(pos + 1),
                 cellText(i, s, k));
        return value;
    }

    int subsetMaxPoint(int i) {
        const int j = subsets->subsetOf[i];
        // A list ends where the next one starts, so there is one list fewer than there are starts.
        // Starts 0, 3, 3, 7 make three lists: points 0 to 2, none, and 3 to 6. An empty
        // subsetStart gives -1, and any j is refused.
        const int64_t nLists = static_cast<int64_t>(subsets->subsetStart.length()) - 1;
        if (j == NA_INTEGER || j < 0 || j >= nLists)
            stop("subsetOf[%d] = %d does not name a list of subsetStart (0 to %.0f)",
                 i + 1, j, static_cast<double>(nLists - 1));
        // Animals may share a list; its points are scanned once and the result reused.
        if (listChecked[j] != -2) return listChecked[j];
        const int lo = subsets->subsetStart[j], hi = subsets->subsetStart[j + 1];
        if (lo == NA_INTEGER || hi == NA_INTEGER)
            stop("subsetStart[%d] or subsetStart[%d] is NA", j + 1, j + 2);
        int maxm = -1;
        // An end at or before the start counts as an empty list, so its bounds are not tested
        // against subsetPoints.
        if (hi > lo) {
            if (lo < 0 || hi > static_cast<int64_t>(subsets->subsetPoints.length()))
                stop("subsetStart[%d] = %d and subsetStart[%d] = %d give list %d "
                     "elements outside the %d of subsetPoints",
                     j + 1, lo, j + 2, hi, j, static_cast<long long>(subsets->subsetPoints.length()));
            for (int t = lo; t < hi; ++t) {
                const int m = subsets->subsetPoints[t];
                if (m == NA_INTEGER || m < 0 || m >= in.M)
                    stop("subsetPoints[%d] = %d is not a mask point (0 to %d)", t + 1,
                         m, in.M - 1);
                maxm = std::max(maxm, m);
            }
        }
        listChecked[j] = maxm;
        return maxm;
    }

    // Parameter row of a used detector, and the cells that evaluating it at
    // the visited mask points reads.
    void usedDetector(int i, int s, int k, int64_t x, int c, int count, bool exclusive) {
        if (maxPoint < 0) return; // no mask point, so no cell is read
        if (c >= in.C)
            stop("parIndex[%.0f] = %d is not a row of gsbval (1 to %d) %s",
                 static_cast<double>(x + 1), c + 1, in.C, cellText(i, s, k));
        // The cell for the largest mask point is the highest this detector reads. With C 2, K 3, c
        // 1, k 2 and maxPoint 4 it is 1 + 2 * (2 + 3 * 4) = 29, so detArray needs 30 elements.
        const int64_t last = cell3(c, k, maxPoint, in.C, in.K);
        if (last >= static_cast<int64_t>(in.detArray.length()) || last > indexLimit)
            stop("detArray has %d elements, but parameter row %d, detector %d, mask "
                 "point %d needs element %.0f",
                 static_cast<long long>(in.detArray.length()), c + 1, k + 1, maxPoint + 1,
                 static_cast<double>(last + 1));
        // The exclusive walk calls this for the detector that made the detection, so there it is a
        // detection by definition.
        const bool detection = exclusive || count != 0;
        // H and the first column of gsbval form the norm, which a zero count needs only if the
        // caller says the norm is always read.
        if (!(normAlwaysRead || detection)) return;
        if (c >= static_cast<int64_t>(in.H.length()))
            stop("H has %d elements, but parameter row %d is used",
                 static_cast<long long>(in.H.length()), c + 1);
        if (in.gsbval.ncol() < 1) stop("gsbval has no columns");
        if (!detection) return;
        // A detection weighs its recorded positions. With an unknown code the
        // first position's hazard raises an error before any position is read.
        if (x >= static_cast<int64_t>(in.positionStart.length()))
            stop("positionStart has %d elements, but individual %d, occasion %d, "
                 "detector %d needs element %.0f",
                 static_cast<long long>(in.positionStart.length()), i + 1, s + 1, k + 1,
                 static_cast<double>(x + 1));
        if (in.fncode < 14 || in.fncode > 19) return;
        const int first = in.positionStart[x];
        // Widened before taking the absolute value, so the sum with first below cannot overflow. A
        // count of -2 starting at row 5 uses rows 5 and 6, so positions needs at least 7 rows.
        const int64_t number = exclusive ? 1 : std::abs(static_cast<int64_t>(count));
        if (first == NA_INTEGER || first < 0 ||
            first + number > static_cast<int64_t>(in.positions.nrow()))
            stop("positionStart[%.0f] = %d with %.0f position(s) reaches outside the "
                 "%d rows of positions %s",
                 static_cast<double>(x + 1), first, static_cast<double>(number),
                 static_cast<int>(in.positions.nrow()), cellText(i, s, k));
        if (in.positions.ncol() < 2) stop("positions must have at least 2 columns (x, y)");
        if (in.maskPoints.ncol() < 2) stop("maskPoints must have at least 2 columns (x, y)");
        if (in.gsbval.ncol() < static_cast<std::size_t>(parametersRead(in.fncode)))
            stop("gsbval has %d columns, but detection function %d reads %d",
                 static_cast<int>(in.gsbval.ncol()), in.fncode, parametersRead(in.fncode));
    }

    // Three steps that depend on each other: the entry must exist, its value must be a column of
    // hazardSum, and hazardSum must have a row for the largest mask point.
    void hazardColumnOf(int i, int s) {
        if (maxPoint < 0) return;
        if (static_cast<std::size_t>(i) >= in.hazardColumn.nrow() ||
            static_cast<std::size_t>(s) >= in.hazardColumn.ncol())
            stop("hazardColumn is %d x %d, but individual %d, occasion %d needs an entry",
                 static_cast<int>(in.hazardColumn.nrow()),
                 static_cast<int>(in.hazardColumn.ncol()), i + 1, s + 1);
        // Unlike parIndex this value is 0-based, so 0 is a valid column.
        const int column = in.hazardColumn(i, s);
        if (column == NA_INTEGER || column < 0 ||
            static_cast<std::size_t>(column) >= in.hazardSum.ncol())
            stop("hazardColumn[%d, %d] = %d is not a column of hazardSum (0 to %d)", i + 1,
                 s + 1, column, static_cast<int>(in.hazardSum.ncol()) - 1);
        if (static_cast<std::size_t>(maxPoint) >= in.hazardSum.nrow())
            stop("hazardSum has %d rows, fewer than the mask points used (%d)",
                 static_cast<int>(in.hazardSum.nrow()), maxPoint + 1);
    }

    // Follows countHistory and has to stop at the same places; going further would refuse inputs
    // that the computation never reads.
    void counts(int i) {
        for (int s = 0; s < in.S; ++s) {
            // Tested occasion by occasion, not up front, so a short binomN is accepted if the
            // animal's history ends before the gap.
            if (static_cast<std::size_t>(s) >= in.binomN.length())
                stop("binomN has %d elements, but occasion %d needs one",
                     static_cast<long long>(in.binomN.length()), s + 1);
            if (in.binomN[s] == NA_INTEGER)
                stop("binomN[%d] is NA, not a count-model code (0 or more)", s + 1);
            if (in.binomN[s] < 0) return; // the computation stops with an error here
            int lastCount = 0;
            for (int k = 0; k < in.K; ++k) {
                const int64_t x = cell3(i, s, k, in.n, in.S);
                const int count = element(in.captures, x, "captures", i, s, k);
                // Read even for a detector not in use, because the computation needs the value to
                // find that out. The subtraction makes 0 into -1, which skips the cell checks.
                const int c = element(in.parIndex, x, "parIndex", i, s, k) - 1;
                lastCount = count;
                if (c >= 0) usedDetector(i, s, k, x, c, count, false);
            }
            // The last detector alone decides removal: counts 0, 0, -1 end the history, while 0,
            // -1, 0 let it go on to the next occasion.
            if (in.K > 0 && lastCount < 0) return;
        }
    }

    // Follows exclusiveHistory: an occasion without detection needs just the summed hazard, and
    // one with a detection also needs the cells of the detector named.
    void exclusive(int i) {
        for (int s = 0; s < in.S; ++s) {
            const int64_t pos = i + static_cast<int64_t>(in.n) * s;
            const int w = element(in.captures, pos, "captures", i, s, -1);
            if (w == 0) {
                hazardColumnOf(i, s);
                continue;
            }
            // Checked against K before it becomes an index: with 3 detectors, -3 is accepted as a
            // removal at the last one and -4 is refused.
            const int64_t a = std::abs(static_cast<int64_t>(w));
            if (a > in.K)
                stop("captures[%.0f] = %d is not a detector number (1 to %d) %s",
                     static_cast<double>(pos + 1), w, in.K, cellText(i, s, -1));
            const int k = static_cast<int>(a) - 1;
            const int64_t x = cell3(i, s, k, in.n, in.S);
            const int c = element(in.parIndex, x, "parIndex", i, s, k) - 1;
            if (c >= 0) {
                // The detection probability divides by the summed hazard, so its column is needed
                // here as well as on occasions without detection.
                hazardColumnOf(i, s);
                usedDetector(i, s, k, x, c, w, true);
            }
            // Removal ends the walk, so NA or missing cells for later occasions are not an error.
            if (w < 0) return;
        }
    }

    // Needs one 0-based column of maskWeight per animal, with rows reaching the largest mask point
    // visited.
    void weights(int i) {
        if (static_cast<std::size_t>(i) >= in.weightColumn.length())
            stop("weightColumn has %d elements, fewer than nIndividuals (%d)",
                 static_cast<long long>(in.weightColumn.length()), in.n);
        const int column = in.weightColumn[i];
        if (column == NA_INTEGER || column < 0 ||
            static_cast<std::size_t>(column) >= in.maskWeight.ncol())
            stop("weightColumn[%d] = %d is not a column of maskWeight (0 to %d)", i + 1,
                 column, static_cast<int>(in.maskWeight.ncol()) - 1);
        if (static_cast<std::size_t>(maxPoint) >= in.maskWeight.nrow())
            stop("maskWeight has %d rows, fewer than the mask points used (%d)",
                 static_cast<int>(in.maskWeight.nrow()), maxPoint + 1);
    }
};

} // namespace

// Has to run before the workers start, since the views do no bounds checking of their own and
// errors are raised here with Rcpp's stop. A null subsets means that an animal visits all mask
// points.
void checkHistoryInputs(const HistoryInputs& in, const SubsetInputs* subsets,
                        bool normAlwaysRead) {
    HistoryChecker(in, subsets, normAlwaysRead).run();
}
