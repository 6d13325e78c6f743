// The tool built against Qt 5 and against Qt 6 writes the same log for the
// same upgrade: both binaries run a complete simulated upgrade on a virtual X
// display, from start-up through the click to the verified firmware and Q,
// with the log window option, and their standard error must match line by line.
// The tool of the other Qt version comes from the build option
// UPDATER_OTHER_QT_TOOL (test.sh sets it); without it the test is skipped.
#include "support/tool_on_display.h"

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>

namespace {

const QString thisTool = QStringLiteral(UPDATER_TOOL_EXECUTABLE);
const QString otherTool = QStringLiteral(UPDATER_OTHER_QT_TOOL);
constexpr int otherQtMajor = QT_VERSION_MAJOR == 5 ? 6 : 5;

// What differs from run to run whatever the toolkit: the temporary directory
// and the working directory's random name.
QStringList withoutRunSpecifics(QStringList lines, const QString &tmpPath)
{
    static const QRegularExpression workingDirectory(QStringLiteral("upgrade_[A-Za-z0-9]{6}"));
    for (QString &line : lines) {
        line.replace(tmpPath, QStringLiteral("$TMPDIR"));
        line.replace(workingDirectory, QStringLiteral("upgrade_XXXXXX"));
    }
    return lines;
}

// The device thread polls on a clock, so how often a poll's lines repeat
// between two steps of the upgrade depends on timing: a block of lines that
// directly repeats the block before it is kept once.
QStringList withoutRepeatedBlocks(QStringList lines)
{
    constexpr int longestBlock = 16;
    for (int length = 1; length <= longestBlock; ++length) {
        for (int at = length; at + length <= lines.size();) {
            if (lines.mid(at, length) == lines.mid(at - length, length))
                lines.erase(lines.begin() + at, lines.begin() + at + length);
            else
                ++at;
        }
    }
    return lines;
}

// The device thread reports each scan; whether a scan falls between the click
// and the download request is a matter of timing, so the sequences are compared
// without these lines (their texts are still compared, as distinct lines).
QStringList withoutScanReports(QStringList lines)
{
    const auto isScanReport = [](const QString &line) {
        return line.contains(QLatin1String("\"SM_A: /sig_scanning\""));
    };
    lines.erase(std::remove_if(lines.begin(), lines.end(), isScanReport), lines.end());
    return withoutRepeatedBlocks(lines);
}

QStringList distinctLines(QStringList lines)
{
    lines.sort();
    lines.removeDuplicates();
    return lines;
}

// The standard error of one complete upgrade by the given tool, on a display
// of its own at 96 dots per inch.
QStringList upgradeLog(const QString &program)
{
    VirtualDisplay display;
    if (!display.start(96))
        return {QStringLiteral("no free X display number for Xvfb")};
    ToolOnDisplay run(program, display.name());
    if (!run.tmp.isValid() || !run.prepareScenario(QStringLiteral("default")))
        return {QStringLiteral("no simulated unit could be prepared")};
    if (!run.start({QStringLiteral("-s"), QStringLiteral("-l")}))
        return {QStringLiteral("no window appeared")};
    if (!run.waitForLineContaining(QStringLiteral("SM_B: entered B2:")))
        return {QStringLiteral("the unit was not offered for an upgrade")};
    // The middle of the install button at 96 dots per inch.
    if (!run.click(332, 437) || !run.waitForLineContaining(QStringLiteral("SM_B: entered B6:")))
        return {QStringLiteral("the upgrade did not end with a verified firmware")};
    if (!run.quit())
        return {QStringLiteral("Q did not end the tool with exit code 0")};
    return withoutRepeatedBlocks(withoutRunSpecifics(run.errorLines(), run.tmp.path()));
}

bool linksQt(const QString &program, int major)
{
    QFile file(program);
    return file.open(QIODevice::ReadOnly)
           && file.readAll().contains(QByteArray("libQt") + QByteArray::number(major) + "Core.so");
}

} // namespace

class TestSameLogOnBothToolkits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repeatedPollsAreKeptOnce_data();
    void repeatedPollsAreKeptOnce();
    void completeUpgradeLogsTheSameLines();
};

void TestSameLogOnBothToolkits::initTestCase()
{
    for (const QString &program : {QStringLiteral("Xvfb"), QStringLiteral("xdotool")}) {
        if (QStandardPaths::findExecutable(program).isEmpty())
            QSKIP(qPrintable(program + QStringLiteral(" is not installed")));
    }
}

void TestSameLogOnBothToolkits::repeatedPollsAreKeptOnce_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("kept");

    QTest::newRow("a line repeated") << QStringList{"a", "p", "p", "p", "b"} << QStringList{"a", "p", "b"};
    QTest::newRow("a poll of three lines repeated")
        << QStringList{"a", "x", "y", "z", "x", "y", "z", "x", "y", "z", "b"} << QStringList{"a", "x", "y", "z", "b"};
    QTest::newRow("the same lines apart are both kept")
        << QStringList{"p", "a", "p", "b", "p"} << QStringList{"p", "a", "p", "b", "p"};
    QTest::newRow("a different order is kept") << QStringList{"x", "y", "y", "x"} << QStringList{"x", "y", "x"};
}

void TestSameLogOnBothToolkits::repeatedPollsAreKeptOnce()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, kept);
    QCOMPARE(withoutRepeatedBlocks(lines), kept);
}

void TestSameLogOnBothToolkits::completeUpgradeLogsTheSameLines()
{
    if (otherTool.isEmpty())
        QSKIP("no tool of the other Qt version given (build option UPDATER_OTHER_QT_TOOL)");
    QVERIFY2(linksQt(thisTool, QT_VERSION_MAJOR), qPrintable(thisTool));
    QVERIFY2(linksQt(otherTool, otherQtMajor),
             qPrintable(otherTool + QStringLiteral(" is not built against Qt %1").arg(otherQtMajor)));

    const QStringList qt5Log = upgradeLog(QT_VERSION_MAJOR == 5 ? thisTool : otherTool);
    const QStringList qt6Log = upgradeLog(QT_VERSION_MAJOR == 6 ? thisTool : otherTool);

    // The log window's lines, then the default output's after Q.
    for (const QStringList &log : {qt5Log, qt6Log}) {
        QVERIFY2(log.contains(QStringLiteral("Info: Install clicked ((null):0, (null))")),
                 qPrintable(log.join(QLatin1Char('\n'))));
        QVERIFY2(log.contains(QStringLiteral("Msg-handler reset")), qPrintable(log.join(QLatin1Char('\n'))));
    }
    // Line by line, so that a failure names the first line that differs.
    const QStringList qt5Sequence = withoutScanReports(qt5Log);
    const QStringList qt6Sequence = withoutScanReports(qt6Log);
    for (int i = 0; i < qMax(qt5Sequence.size(), qt6Sequence.size()); ++i)
        QCOMPARE(qt6Sequence.value(i), qt5Sequence.value(i));
    QCOMPARE(distinctLines(qt6Log), distinctLines(qt5Log));
}

QTEST_GUILESS_MAIN(TestSameLogOnBothToolkits)
#include "tst_same_log_on_both_toolkits.moc"
