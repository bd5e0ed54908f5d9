// Probabilities of the detected animals' capture histories, with the
// recorded position of every detection, summed over the mask: the part of
// a model's likelihood that depends on each animal's own records. The
// detector type (count, binary, exclusive) is handled as it is, each with
// its own probability of a record.
#ifndef RAVELKIN_ENGINE_HISTORIES_H
#define RAVELKIN_ENGINE_HISTORIES_H

#include <memory>
#include <vector>
#include "kernels.h"

namespace engine {

enum DetectorType { countType = 0, binaryType = 1, exclusiveType = 2 };

// The log kernel of one shape at every detection's position from every
// mask point (points x detections, column-major), with its derivatives in
// sigma and z where kept with them (`derivatives`).
struct RecordSet {
    double sigma = 0, z = 0;
    bool derivatives = false;
    unsigned long used = 0;      // the evaluation that last read it
    // buffers of `cells` values each (scale and shape where allocated),
    // left uninitialised until filled: they are written whole
    std::size_t cells = 0;
    std::unique_ptr<double[]> value, scale, shape;
};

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
    // record sets kept for the latest few shapes, at most `recordLimit`
    // (none until a fit asks for them; work space filled by the entry
    // functions before any worker starts, and read by the workers; its
    // buffers are reused)
    mutable std::vector<RecordSet> recordSets;
    mutable unsigned long evaluation = 0;
    mutable int recordLimit = 0;
    // log of the squared distance from every mask point to every
    // detection's position (points x detections, as a RecordSet), which
    // every record set reads rather than computes: filled with the first
    // record set where `keepDistances`, then kept until the record sets
    // are freed
    mutable std::vector<double> logDistance2;
    mutable bool keepDistances = false;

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
    // per shape, where given: the log kernel at every detection's position
    // from every mask point (a RecordSet's `value`), or, with `recordScale`
    // and `recordShape` non-null, the one at another shape carried along
    // its derivatives in sigma and z by `stepScale` and `stepShape`; null
    // where the histories compute it themselves
    std::vector<const double*> recordValue, recordScale, recordShape;
    std::vector<double> stepScale, stepShape;
};

// A RecordSet's values for the kernel's shape, with its derivatives in
// sigma and z where `scale` and `shape` are non-null, for detections
// [begin, end); the hazard rate's from the model's logDistance2 where it
// is filled.
void recordKernels(const HistoryModel& model, const Kernel& kernel, std::size_t begin,
                   std::size_t end, double* value, double* scale, double* shape);

// The model's logDistance2 for detections [begin, end), into `out`.
void recordLogDistances(const HistoryModel& model, std::size_t begin, std::size_t end,
                        double* out);

// log sum_m w_m P(history of animal i, class cls | centre m); `scratch`
// and `totals` are work space, kept by the caller from one animal to the
// next
double historyLogSum(const HistoryModel& model, const HistoryValues& values, int i, int cls,
                     std::vector<double>& scratch, std::vector<double>& totals);

}  // namespace engine

#endif
