#include "common/qt/statistics.h"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <vector>

StatisticsBunch::StatisticsBunch() = default;

StatisticsBunch::~StatisticsBunch() = default;

void StatisticsBunch::Add(std::string const& name, float x)
{
    std::lock_guard<std::mutex> lock(mMutex);
    Statistics<float>& s = mEntries[name];
    if (x < s.min)
        s.min = x;
    if (x > s.max)
        s.max = x;
    float const n = static_cast<float>(s.count);
    s.mean = (n * s.mean + x) / (n + 1.0f);
    ++s.count;
}

void StatisticsBunch::Add(StatisticsBunch const& other)
{
    // A snapshot first: merging a bunch into itself, or two bunches into each other from
    // two threads, never holds both locks.
    const Map source = other.GetEntries();
    std::lock_guard<std::mutex> lock(mMutex);
    for (auto const& entry : source) {
        Statistics<float> const& s = entry.second;
        // Without samples it has nothing to add, and its weighted mean would be 0 / 0.
        if (s.count == 0)
            continue;
        Statistics<float>& t = mEntries[entry.first];
        if (s.min < t.min)
            t.min = s.min;
        if (s.max > t.max)
            t.max = s.max;
        float const n = static_cast<float>(t.count);
        float const m = static_cast<float>(s.count);
        t.mean = (n * t.mean + m * s.mean) / (m + n);
        t.count += s.count;
    }
}

void StatisticsBunch::Clear()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mEntries.clear();
}

StatisticsBunch::Map StatisticsBunch::GetEntries() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

void StatisticsBunch::WriteReport(std::ostream& out) const
{
    const Map entries = GetEntries();
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto const& entry : entries)
        names.push_back(entry.first);
    std::sort(names.begin(), names.end());

    // The report uses the stream's default number format; the caller's is restored after.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    out.flags(std::ios::left | std::ios::dec | std::ios::skipws);
    out.precision(6);

    out << "Vantu Zezuver Statistics:" << std::endl;
    float sumMin = 0.0f;
    float sumMax = 0.0f;
    float sumMean = 0.0f;
    for (std::string const& name : names) {
        Statistics<float> const& s = entries.at(name);
        out << std::setw(30) << name << ": "
            << "avg: " << std::setw(12) << static_cast<double>(s.mean) << " min: " << std::setw(12)
            << static_cast<double>(s.min) << " max: " << std::setw(12) << static_cast<double>(s.max)
            << " count: " << std::setw(12) << s.count << std::endl;
        sumMin += s.min;
        sumMax += s.max;
        sumMean += s.mean;
    }
    out << std::setw(30) << "SUM"
        << ":"
        << " min: " << std::setw(12) << static_cast<double>(sumMin) << " max: " << std::setw(12)
        << static_cast<double>(sumMax) << " avg: " << std::setw(12) << static_cast<double>(sumMean)
        << std::endl;

    out.flags(flags);
    out.precision(precision);
}
