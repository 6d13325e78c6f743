// One device poll against a dfu-util that floods its output: the list command
// runs the given program in its place, once, as SM_A's scan does.
//
//   poll_flood PROGRAM [ARGUMENTS...]
//
// Prints the scan's code, how many serials it found, the wall time and the peak
// resident memory of the process (getrusage). /usr/bin/time -v gives the same
// peak from outside. The tool's log lines go to standard error as usual.
#include "dfu/dfu_command.h"
#include "dfu/dfu_scan.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/resource.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: poll_flood PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    dfuCommandEntry(DfuCommand::List) = {QString::fromLocal8Bit(argv[1]), arguments};

    QElapsedTimer clock;
    clock.start();
    const DfuScanResult scan = scanDfuDevices();
    const qint64 elapsedMs = clock.elapsed();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("code %d, serials %d, %lld ms, peak resident %ld KiB\n", scan.code, int(scan.serials.size()),
                static_cast<long long>(elapsedMs), usage.ru_maxrss);
    return 0;
}
