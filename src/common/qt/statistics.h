#pragma once

#include <iosfwd>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

// One named measurement: a running count, minimum, maximum and mean.
template <class T>
struct Statistics
{
    int count = 0;
    T min = std::numeric_limits<T>::max();
    // The smallest positive normal value, not the lowest: a first sample of 0 leaves it.
    T max = std::numeric_limits<T>::min();
    T mean = 0;
};

// Named measurements (names starting "timer_" are seconds, "count_" counts). Every
// operation takes the bunch's own lock: the process-wide bunch is written from the GUI
// thread and from the stroke-repaint thread.
class StatisticsBunch
{
public:
    using Map = std::unordered_map<std::string, Statistics<float>>;

    StatisticsBunch();
    ~StatisticsBunch();

    // Adds one sample to the named entry, creating it when absent.
    void Add(std::string const& name, float x);
    // Merges every entry of the other bunch; entries without samples are skipped.
    void Add(StatisticsBunch const& other);
    void Clear();

    // A copy of the entries, taken under the lock.
    Map GetEntries() const;

    // The exit report: a title, one line per entry in byte order of the names, and the
    // sums of the minima, maxima and means.
    void WriteReport(std::ostream& out) const;

private:
    mutable std::mutex mMutex;
    Map mEntries;
};
