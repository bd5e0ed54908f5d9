// Probabilities of the detected animals' capture histories, with the
// recorded position of every detection, summed over the mask: the part of
// a model's likelihood that depends on each animal's own records. The
// detector type (count, binary, exclusive) is handled as it is, each with
// its own probability of a record.
#ifndef RAVELKIN_ENGINE_HISTORIES_H
#define RAVELKIN_ENGINE_HISTORIES_H

#include <vector>
#include "kernels.h"

namespace engine {

enum DetectorType { countType = 0, binaryType = 1, exclusiveType = 2 };

// What stays fixed during a fit: the survey's layout and records.
struct HistoryModel {
    int type = countType;
    int code = halfNormal;
    int n = 0, S = 0, K = 0, M = 0, classes = 1;
    std::vector<double> effort;      // K x S
    std::vector<int> dimension;      // per detector: 2 search area, 1 transect
    // parameter combination (0-based) of every cell, K x S x classes x n
    std::vector<int> combo;
    // detections, grouped by animal: animal i's are first[i] .. first[i + 1] - 1,
    // ordered by occasion and detector
    std::vector<int> first, occasion, detector;
    std::vector<double> x, y;
    std::vector<double> px, py;      // mask points

    int comboOf(int k, int s, int cls, int i) const {
        return combo[static_cast<std::size_t>(k) +
                     static_cast<std::size_t>(K) * (s + static_cast<std::size_t>(S) * (cls + static_cast<std::size_t>(classes) * i))];
    }
};

// What changes with the coefficients: lambda0 and the shape of every
// combination, the kernels of the shapes, each shape's shares
// (detectors x points) and normalisers, and the mask weights (cell area
// times relative density).
struct HistoryValues {
    std::vector<double> lambda0;            // per combination
    std::vector<int> shape;                 // per combination, 0-based
    std::vector<Kernel> kernels;            // per shape
    std::vector<const double*> share;       // per shape, K x M column-major
    std::vector<double> plane, line;        // normalisers per shape
    std::vector<double> logWeight;          // per mask point
};

// log sum_m w_m P(history of animal i, class cls | centre m); `scratch`
// and `totals` are work space, kept by the caller from one animal to the
// next
double historyLogSum(const HistoryModel& model, const HistoryValues& values, int i, int cls,
                     std::vector<double>& scratch, std::vector<double>& totals);

}  // namespace engine

#endif
