// Gauss-Legendre rules, built once where they are declared (when the
// library loads, or on first use on the main thread), never by a worker.
#ifndef RAVELKIN_ENGINE_RULES_H
#define RAVELKIN_ENGINE_RULES_H

#include <cstddef>
#include <boost/math/quadrature/gauss.hpp>

namespace engine {

// An N-point Gauss-Legendre rule on [-1, 1], nodes and weights.
template <int N>
struct LegendreRule {
    double x[N], w[N];
    LegendreRule() {
        const auto& nodes = boost::math::quadrature::gauss<double, N>::abscissa();
        const auto& weights = boost::math::quadrature::gauss<double, N>::weights();
        int k = 0;
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            x[k] = nodes[i];
            w[k++] = weights[i];
            if (nodes[i] != 0) {
                x[k] = -nodes[i];
                w[k++] = weights[i];
            }
        }
    }
};

}  // namespace engine

#endif
