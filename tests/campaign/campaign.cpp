// The randomized campaign: runs seeded sequences (campaign_sequence, the whole
// tool in one process each) one after another, each with its own bus of
// virtual units, its own temporary directory and its own report, and after
// every sequence checks
//   I1  every download and every read-back touched a unit whose own judgement
//       the window showed (at the click, at entering the verification);
//   I4  the quit ended the tool within its bound, with exit code 0, the working
//       directory gone, no dfu-util left running and no download killed;
// and collects the I2 and I3 findings the sequence made while it ran.
//
//   campaign            runs until CAMPAIGN_SECONDS (default 100) have passed or
//                       CAMPAIGN_SEQUENCES sequences have run
//
// Environment: CAMPAIGN_SEED (the first seed; default: from the clock, printed),
// CAMPAIGN_SEQUENCE_PROGRAM (another build of campaign_sequence),
// CAMPAIGN_EVENTS (steps per sequence, default 14), CAMPAIGN_KEEP_GOING=1 (go on
// after a failing sequence), CAMPAIGN_QUIT_BOUND_MS (default 10000, and 30000
// more when a download was under way), and, handed
// to every sequence, CAMPAIGN_SETTLE_MS and CAMPAIGN_QUITS. Exit code 0 when no
// sequence failed. A failing sequence prints its seed, its steps and the command
// that replays it; its directory (tool log, report, units) is kept.
#include "campaign_report.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// One dfu-util run, taken from a unit's runs file. It holds the start time, the process id, the
// unit's directory name, the command text after the pid, and whether an END line with the same pid
// followed.
struct Run {
    qint64 ms = 0;
    qint64 pid = 0;
    QString unit;
    QString command;
    bool ended = false;
};

// Totals over all sequences for the closing summary. checks holds the counts for I1, I2, I3 and I4
// in that order.
struct Figures {
    int sequences = 0;
    int failed = 0;
    qint64 events = 0;
    qint64 downloads = 0;
    qint64 readBacks = 0;
    qint64 checks[4] = {0, 0, 0, 0};
    qint64 slowestJudgementMs = 0;
    int quitsDuringDownloads = 0;
};

// Returns the variable parsed as a 64-bit integer. When the variable is unset or not wholly a
// number, returns fallback instead.
qint64 environmentNumber(const char *name, qint64 fallback)
{
    bool ok = false;
    const qint64 value = qgetenv(name).toLongLong(&ok);
    return ok ? value : fallback;
}

// Strips everything between angle brackets and collapses whitespace, so "<b>Rev</b>  2" becomes
// "Rev 2".
QString plain(const QString &richText)
{
    QString text = richText;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return text.simplified();
}

// Reads one JSON object per non-blank line. A missing file gives an empty list. A line that does
// not parse yields an empty object, which matches no kind in recordsOf.
QList<QJsonObject> readReport(const QString &path)
{
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            records << QJsonDocument::fromJson(line).object();
    return records;
}

// Keeps the report's order, which the causeOf search relies on.
QList<QJsonObject> recordsOf(const QList<QJsonObject> &records, const QString &kind)
{
    QList<QJsonObject> found;
    for (const QJsonObject &record : records)
        if (record.value(QStringLiteral("kind")).toString() == kind)
            found << record;
    return found;
}

// Every dfu-util run that claimed a unit, in the order they started.
QList<Run> readRuns(const QString &busDir)
{
    QList<Run> runs;
    // Units are read one directory at a time; their runs are merged and sorted by start time at
    // the end.
    const QStringList unitNames = QDir(busDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &unit : unitNames) {
        QFile file(QDir(busDir).filePath(unit + QStringLiteral("/runs")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QList<Run> unitRuns;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            // A START line reads "START ms pid command…"; lines with fewer than three fields are
            // skipped.
            if (fields.size() >= 3 && fields[0] == "START") {
                Run run;
                run.ms = fields[1].toLongLong();
                run.pid = fields[2].toLongLong();
                run.unit = unit;
                // The command is the rest of the line after the pid field and the space that
                // follows it.
                run.command = QString::fromUtf8(line.mid(line.indexOf(fields[2]) + fields[2].size() + 1));
                unitRuns << run;
            } else if (fields.size() >= 3 && fields[0] == "END") {
                for (Run &run : unitRuns)
                    if (run.pid == fields[2].toLongLong())
                        run.ended = true;
            }
        }
        runs << unitRuns;
    }
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.ms < b.ms; });
    return runs;
}

bool isDownload(const Run &run)
{
    // Any command carrying " -D " counts as a download, whatever it writes.
    return run.command.contains(QLatin1String(" -D "));
}

bool isReadBack(const Run &run, int imageSize)
{
    // Only an upload of exactly the image's size from that address counts as a read-back. Other
    // uploads, such as shorter reads, are ignored.
    return run.command.contains(QLatin1String(" -U "))
        && run.command.contains(QStringLiteral(" -s 0x08000000:%1 ").arg(imageSize));
}

// The last record at or before `ms` that no earlier run has used; -1 if none.
int causeOf(const QList<QJsonObject> &causes, qint64 ms, int &lastUsed)
{
    // Example: causes at ms 100, 200 and 300. A run at 250 takes index 1. A second run at 260
    // again finds index 1, which is not above lastUsed, so it gets -1, even though index 0 was
    // never used. Each cause is thus claimed by at most one run.
    int index = -1;
    for (int i = 0; i < causes.size(); ++i)
        if (qint64(causes[i].value(QStringLiteral("ms")).toDouble()) <= ms)
            index = i;
    // This also covers the case where no record is early enough: index stays -1, which is never
    // above lastUsed.
    if (index <= lastUsed)
        return -1;
    lastUsed = index;
    return index;
}

// Processes still running a program from inside `directory`.
QStringList processesFrom(const QString &directory)
{
    QStringList found;
    // Scans the numeric /proc entries. The first NUL-separated field of cmdline is taken as the
    // program path. Processes whose cmdline cannot be opened are skipped.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString program = QString::fromLocal8Bit(file.readAll().split('\0').value(0));
        // The trailing slash keeps a sibling such as "/x/tmp2" from matching "/x/tmp".
        if (program.startsWith(directory + QLatin1Char('/')))
            found << QStringLiteral("%1 %2").arg(entry, program);
    }
    return found;
}

class Campaign
{
public:
    int run();

private:
    bool runSequence(int index, quint64 seed);

    QString sequenceProgram;
    // Every sequence directory lives under this one. It is removed when the campaign ends, unless
    // a failing sequence has turned auto-removal off.
    QTemporaryDir root{QDir::tempPath() + QStringLiteral("/campaign-XXXXXX")};
    // Default step count; run() replaces it from CAMPAIGN_EVENTS before any sequence starts.
    int events = 14;
    qint64 quitBoundMs = 10000;
    // The slowest download of the campaign's units takes about 14 s.
    qint64 downloadBoundMs = 30000;
    Figures figures;
};

// Builds the sequence's directories and environment, then runs campaign_sequence until it exits.
// It then checks I1 and I4 against the report and the units' runs files, and adds the results to
// figures. Returns true when no violation was found, deleting the directory in that case.
bool Campaign::runSequence(int index, quint64 seed)
{
    const QString dir = root.filePath(QStringLiteral("sequence-%1").arg(index));
    const QString tmp = dir + QStringLiteral("/tmp");
    const QString bus = dir + QStringLiteral("/bus");
    const QString runtime = dir + QStringLiteral("/runtime");
    const QString reportPath = dir + QStringLiteral("/report.jsonl");
    for (const QString &path : {tmp, bus, runtime})
        QDir().mkpath(path);
    // Mode 0700, the mode the XDG base directory rules require of a runtime directory.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The temporary directory, bus, runtime directory and report of the child all point into this
    // sequence's own directory, so sequences never share state.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("VIRTUAL_DFU_UNITS"), bus);
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VIRTUAL_UNIT_LIBRARY_DIR));
    env.insert(campaign::reportVariable, reportPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));

    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Output and errors go together into tool.log, which is kept when the sequence fails.
    child.setStandardOutputFile(dir + QStringLiteral("/tool.log"));
    QElapsedTimer clock;
    clock.start();
    child.start(sequenceProgram, {QString::number(seed), QString::number(events)});
    // Long enough for any sequence; the quit's own bound is checked below.
    const bool finished = child.waitForFinished(30 * 60 * 1000);
    // Wall-clock time, the same clock as the report's ms fields, so endedMs minus quitMs below is
    // a real duration.
    const qint64 endedMs = QDateTime::currentMSecsSinceEpoch();
    // A child still running after half an hour is killed. finished stays false, which counts as an
    // I4 violation whenever a quit was recorded.
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
    }

    const QList<QJsonObject> report = readReport(reportPath);
    const QList<QJsonObject> starts = recordsOf(report, QStringLiteral("start"));
    // Without a start record, imageSize is -1, and no run is classed as a read-back.
    const int imageSize = starts.isEmpty() ? -1 : starts.first().value(QStringLiteral("imageSize")).toInt();
    const QList<Run> runs = readRuns(bus);
    QStringList violations;
    // The I2 and I3 violations the sequence reported itself are taken over as they stand.
    for (const QJsonObject &record : recordsOf(report, QStringLiteral("violation")))
        violations << record.value(QStringLiteral("invariant")).toString() + QStringLiteral(": ")
                          + record.value(QStringLiteral("text")).toString();

    // I1: each download follows a click of its own, beside that unit's judgement;
    // each read-back follows an entry into the verification made for that unit.
    QList<QJsonObject> clicks;
    // Only clicks on an enabled button can account for a download.
    for (const QJsonObject &click : recordsOf(report, QStringLiteral("click")))
        if (click.value(QStringLiteral("enabled")).toBool())
            clicks << click;
    const QList<QJsonObject> verifications = recordsOf(report, QStringLiteral("verifying"));
    int lastClick = -1;
    int lastVerification = -1;
    int downloads = 0;
    int readBacks = 0;
    for (const Run &run : runs) {
        if (isDownload(run)) {
            ++downloads;
            const int cause = causeOf(clicks, run.ms, lastClick);
            if (cause < 0) {
                violations << QStringLiteral("I1: download into %1 at %2 without a click of its own").arg(run.unit).arg(run.ms);
                continue;
            }
            const QString shown = clicks[cause].value(QStringLiteral("status")).toString();
            const QString own = clicks[cause].value(QStringLiteral("offers")).toObject().value(run.unit).toString();
            // An empty own text means that unit's judgement never offers an install. A different
            // text means the window showed a status that was not this unit's.
            if (own.isEmpty() || own != shown)
                violations << QStringLiteral("I1: download into %1 at %2 after a click beside \"%3\"; its own judgement: \"%4\"")
                                  .arg(run.unit).arg(run.ms).arg(plain(shown), own.isEmpty() ? QStringLiteral("no offer") : plain(own));
        } else if (imageSize > 0 && isReadBack(run, imageSize)) {
            ++readBacks;
            const int cause = causeOf(verifications, run.ms, lastVerification);
            if (cause < 0) {
                violations << QStringLiteral("I1: read-back of %1 at %2 without a verification of its own").arg(run.unit).arg(run.ms);
                continue;
            }
            // The verification record lists, for each unit, whether its judgement leads to a
            // read-back. A read-back into a unit marked false is a violation.
            if (!verifications[cause].value(QStringLiteral("verifiable")).toObject().value(run.unit).toBool())
                violations << QStringLiteral("I1: read-back of %1 at %2 for a verification entered beside \"%3\"; "
                                             "its own judgement leads to no verification")
                                  .arg(run.unit).arg(run.ms).arg(plain(verifications[cause].value(QStringLiteral("status")).toString()));
        }
    }

    // I4: the quit.
    const QList<QJsonObject> quits = recordsOf(report, QStringLiteral("quit"));
    // With no quit record, the sequence ended early. This is reported as a harness failure, and
    // none of the I4 checks run.
    if (quits.isEmpty()) {
        violations << QStringLiteral("harness: the sequence ended before its quit (exit code %1)").arg(child.exitCode());
    } else {
        const qint64 quitMs = qint64(quits.first().value(QStringLiteral("ms")).toDouble());
        // A download under way is let run to its end first.
        const qint64 boundMs = quitBoundMs + (quits.first().value(QStringLiteral("downloading")).toBool() ? downloadBoundMs : 0);
        if (!finished || endedMs - quitMs > boundMs)
            violations << QStringLiteral("I4: the tool ended %1 ms after the quit (bound %2 ms)")
                              .arg(finished ? QString::number(endedMs - quitMs) : QStringLiteral("not")).arg(boundMs);
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            violations << QStringLiteral("I4: exit %1 %2").arg(child.exitStatus() == QProcess::NormalExit ? QStringLiteral("code") : QStringLiteral("by crash")).arg(child.exitCode());
        // Hidden entries count too, so any file left behind in the temporary directory fails I4.
        const QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!left.isEmpty())
            violations << QStringLiteral("I4: left in the temporary directory: %1").arg(left.join(QLatin1Char(' ')));
        // Any process whose program lies under the sequence's temporary directory is reported,
        // together with its pid.
        const QStringList running = processesFrom(tmp);
        if (!running.isEmpty())
            violations << QStringLiteral("I4: still running: %1").arg(running.join(QStringLiteral(", ")));
        // Every download must have an END line, including downloads that finished long before the
        // quit.
        for (const Run &run : runs)
            if (isDownload(run) && !run.ended)
                violations << QStringLiteral("I4: the download into %1 started at %2 was killed (quit at %3 with %4)")
                                  .arg(run.unit).arg(run.ms).arg(quitMs).arg(quits.first().value(QStringLiteral("how")).toString());
    }

    const QList<QJsonObject> checks = recordsOf(report, QStringLiteral("checks"));
    const QList<QJsonObject> steps = recordsOf(report, QStringLiteral("event"));
    // Only the first checks record is read; without one, both counts are 0.
    const int i2 = checks.isEmpty() ? 0 : checks.first().value(QStringLiteral("i2")).toInt();
    const int i3 = checks.isEmpty() ? 0 : checks.first().value(QStringLiteral("i3")).toInt();
    if (!checks.isEmpty())
        figures.slowestJudgementMs = qMax(figures.slowestJudgementMs,
                                          qint64(checks.first().value(QStringLiteral("slowestJudgementMs")).toDouble()));
    ++figures.sequences;
    figures.events += steps.size();
    figures.downloads += downloads;
    figures.readBacks += readBacks;
    // The I1 count is the number of downloads and read-backs examined, including those that
    // produced violations.
    figures.checks[0] += downloads + readBacks;
    figures.checks[1] += i2;
    figures.checks[2] += i3;
    // The I4 count adds one for each sequence that reached its quit.
    figures.checks[3] += quits.isEmpty() ? 0 : 1;

    const bool quitDuringDownload = !quits.isEmpty() && quits.first().value(QStringLiteral("downloading")).toBool();
    figures.quitsDuringDownloads += quitDuringDownload ? 1 : 0;
    std::printf("sequence %d seed %llu: %d steps, %d downloads, %d read-backs, quit with %s%s, checks I1 %d I2 %d I3 %d "
                "I4 %d, %.1f s: %s\n",
                index, static_cast<unsigned long long>(seed), int(steps.size()), downloads, readBacks,
                quits.isEmpty() ? "-" : qPrintable(quits.first().value(QStringLiteral("how")).toString()),
                quitDuringDownload ? " during a download" : "", downloads + readBacks, i2, i3, quits.isEmpty() ? 0 : 1,
                clock.elapsed() / 1000.0, violations.isEmpty() ? "ok" : "FAILED");
    if (violations.isEmpty()) {
        // On success the directory is deleted. On failure the root is kept, so the failing
        // directory survives the campaign.
        QDir(dir).removeRecursively();
    } else {
        ++figures.failed;
        for (const QString &violation : violations)
            std::printf("  %s\n", qPrintable(violation));
        std::printf("  steps:\n");
        for (const QJsonObject &step : steps)
            std::printf("    %.0f %s\n", step.value(QStringLiteral("ms")).toDouble(),
                        qPrintable(step.value(QStringLiteral("text")).toString()));
        // Sequence 1 of a campaign gets the first seed, so this command runs exactly this
        // sequence's seed and step count again.
        std::printf("  replay: CAMPAIGN_SEED=%llu CAMPAIGN_SEQUENCES=1 CAMPAIGN_EVENTS=%d %s\n",
                    static_cast<unsigned long long>(seed), events, qPrintable(QCoreApplication::applicationFilePath()));
        std::printf("  kept: %s (tool.log, report.jsonl, bus/*/runs)\n", qPrintable(dir));
        root.setAutoRemove(false);
    }
    std::fflush(stdout);
    return violations.isEmpty();
}

int Campaign::run()
{
    // CAMPAIGN_SEQUENCE_PROGRAM, when set, replaces the build-time path of campaign_sequence.
    sequenceProgram = qEnvironmentVariableIsSet("CAMPAIGN_SEQUENCE_PROGRAM")
        ? QString::fromLocal8Bit(qgetenv("CAMPAIGN_SEQUENCE_PROGRAM"))
        : QStringLiteral(CAMPAIGN_SEQUENCE_PROGRAM);
    const qint64 seconds = environmentNumber("CAMPAIGN_SECONDS", 100);
    const qint64 maxSequences = environmentNumber("CAMPAIGN_SEQUENCES", -1);
    // The default seed is the current millisecond count modulo 10^9. It is printed below so that
    // the campaign can be repeated.
    const quint64 firstSeed = quint64(environmentNumber("CAMPAIGN_SEED", QDateTime::currentMSecsSinceEpoch() % 1000000000));
    const bool keepGoing = qgetenv("CAMPAIGN_KEEP_GOING") == "1";
    events = int(environmentNumber("CAMPAIGN_EVENTS", events));
    quitBoundMs = environmentNumber("CAMPAIGN_QUIT_BOUND_MS", quitBoundMs);
    // Exit code 2 when the root directory cannot be created, apart from exit code 1 for failed
    // sequences.
    if (!root.isValid())
        return 2;

    std::printf("campaign: first seed %llu, %s, %d steps a sequence\n", static_cast<unsigned long long>(firstSeed),
                maxSequences > 0 ? qPrintable(QStringLiteral("%1 sequences").arg(maxSequences))
                                 : qPrintable(QStringLiteral("%1 s").arg(seconds)), events);
    std::fflush(stdout);
    QElapsedTimer clock;
    clock.start();
    int firstFailure = 0;
    for (int index = 1;; ++index) {
        // A positive CAMPAIGN_SEQUENCES replaces the time limit. The time is checked only before a
        // sequence starts, so the last sequence may run past it.
        if (maxSequences > 0 ? index > maxSequences : clock.elapsed() >= seconds * 1000)
            break;
        // Sequence n gets firstSeed + n − 1, so the seeds run consecutively.
        if (!runSequence(index, firstSeed + quint64(index - 1))) {
            if (firstFailure == 0)
                firstFailure = index;
            // Unless CAMPAIGN_KEEP_GOING is 1, the first failing sequence ends the campaign.
            if (!keepGoing)
                break;
        }
    }
    std::printf("campaign: %d sequences in %.0f s, %lld steps, %lld downloads, %lld read-backs, %d quits during downloads; "
                "invariant checks I1 %lld, I2 %lld, I3 %lld, I4 %lld; slowest judgement %lld ms; %d failed",
                figures.sequences, clock.elapsed() / 1000.0, figures.events, figures.downloads, figures.readBacks,
                figures.quitsDuringDownloads,
                figures.checks[0], figures.checks[1], figures.checks[2], figures.checks[3], figures.slowestJudgementMs,
                figures.failed);
    if (firstFailure > 0)
        std::printf(" (first: sequence %d)", firstFailure);
    std::printf("\n");
    return figures.failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // QCoreApplication must exist before runSequence uses QProcess and applicationFilePath.
    QCoreApplication application(argc, argv);
    Campaign campaign;
    return campaign.run();
}
