#pragma once

// One timed read of a PSD file's bytes by PsdFile::ReadBytes, for the benchmarks of files that
// the open may refuse.
#include "files_bench_artwork.h"
#include "files_test_support.h"

#include "vantu/files/psd_file.h"

#include <QByteArray>

#include <cstddef>
#include <exception>
#include <string>
#include <sys/resource.h>

namespace vz_psd_bench {

struct MeasuredRead
{
    double seconds = 0.0;
    // The processor time of all threads, and how far the resident memory rose.
    double cpuSeconds = 0.0;
    double peakMb = 0.0;
    std::size_t layers = 0;
    // Empty when the file opened.
    std::string refusal;
};

// The processor time of the process so far, all threads.
inline double ProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline MeasuredRead MeasureRead(QByteArray const& bytes)
{
    MeasuredRead read;
    vz_files_test::ResetPeakRss();
    long const before = vz_files_test::StatusKb("VmRSS:");
    double const cpuBefore = ProcessorSeconds();
    vz_files_bench::Clock::time_point const start = vz_files_bench::Clock::now();
    try {
        read.layers = PsdFile::ReadBytes(bytes)->layers.size();
    } catch (std::exception const& e) {
        read.refusal = e.what();
    }
    read.seconds = vz_files_bench::Seconds(start);
    read.cpuSeconds = ProcessorSeconds() - cpuBefore;
    read.peakMb = double(vz_files_test::StatusKb("VmHWM:") - before) / 1024.0;
    return read;
}

} // namespace vz_psd_bench
