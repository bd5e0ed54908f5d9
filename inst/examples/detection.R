# Detection hazards of a 10 x 10 search area and a 10-unit transect for a
# small habitat mask, with the half-normal detection function.
library(ravelkin)
mask <- as.matrix(expand.grid(x = seq(-5, 15, by = 5), y = seq(-5, 15, by = 5)))
square <- cbind(x = c(0, 10, 10, 0, 0), y = c(0, 0, 10, 10, 0))
line <- cbind(x = c(0, 10), y = c(5, 5))
gsbval <- cbind(lambda0 = c(1, 2), sigma = c(2, 4))

area <- makegkPolygoncpp(14L, 2L, TRUE, 1L, 2L, gsbval, c(0L, 5L),
                            square, mask)
transect <- makegkPolygoncpp(14L, 1L, TRUE, 1L, 2L, gsbval, c(0L, 2L),
                                line, mask)
hdot <- hdotpolycpp(mask, square, matrix(1, 1, 5), rep(1L, 5), c(0L, 5L),
                     14L, c(1, 2), TRUE, 2L, 1L, 2L)
cat("Normalising integrals (area):", format(area$H), "\n")
cat("Normalising integrals (transect):", format(transect$H), "\n")
print(data.frame(mask,
                 hk_area = area$hk[seq(1, length(area$hk), by = 2)],
                 hk_transect = transect$hk[seq(1, length(transect$hk), by = 2)],
                 hdot_5_occasions = hdot), digits = 4)
