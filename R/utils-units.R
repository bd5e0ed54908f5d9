# Units: coordinates and distances are in metres, areas (mask cells,
# search areas, effective sampling areas) in hectares, density in animals
# per hectare. Every conversion between square metres and hectares goes
# through these two.
square_metres_per_hectare <- 1e4

hectares <- function(squareMetres) squareMetres / square_metres_per_hectare

square_metres <- function(ha) ha * square_metres_per_hectare
