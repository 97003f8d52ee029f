// Writing a whole file (a printed page, a parameter file, a map file) the
// way the toolkit does, against the ways it could be written: a file
// emptied and written in place (the plain baseline) and the previous
// print's replace by rename (Qt's save file), each in the same iteration,
// to a file that exists, in the build tree's bench folder:
//   BM_WriteWhole/KB   KB: the size written;
//                      counters whole_vs_plain, whole_vs_savefile: the
//                      time of file_write_whole over the other two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QSaveFile>
#include <chrono>
#include <functional>
#include <string>

#include "basekit.h"

namespace {

double seconds_of(const std::function<void()> &f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_WriteWhole(benchmark::State &state)
{
    const size_t size = static_cast<size_t>(state.range(0)) * 1024;
    const std::string bytes(size, 'p');
    const std::string path = "bench_files.out";
    double whole = 0, plain = 0, save = 0;
    for (auto _ : state) {
        plain += seconds_of([&] {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                state.SkipWithError("plain write failed");
            if (fd >= 0) close(fd);
        });
        save += seconds_of([&] {
            QSaveFile f(QString::fromStdString(path));
            if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), (qint64)bytes.size()) != (qint64)bytes.size() ||
                !f.commit())
                state.SkipWithError("save file failed");
        });
        double t = seconds_of([&] {
            char reason[256];
            if (file_write_whole(path.c_str(), bytes.data(), bytes.size(), reason, sizeof reason) != 0)
                state.SkipWithError(reason);
        });
        whole += t;
        state.SetIterationTime(t);
    }
    unlink(path.c_str());
    state.counters["whole_vs_plain"] = whole / plain;
    state.counters["whole_vs_savefile"] = whole / save;
}

}  // namespace

BENCHMARK(BM_WriteWhole)->Arg(4)->Arg(256)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
