#pragma once

#include "support/standard_error_lines.h"
#include "support/virtual_display.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A built upgrade tool as a process on a virtual X display, in simulator mode,
// with its own temporary-files directory and simulated unit, and none of the
// environment that would change its scaling or its log lines.
class ToolOnDisplay
{
public:
    static constexpr int boundMs = 120000;

    QTemporaryDir tmp;
    ChildProcess tool;
    QString display;
    QString windowId;

    ToolOnDisplay(const QString &program, const QString &displayName)
        : display(displayName)
        , m_program(program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), tmp.path());
        env.insert(QStringLiteral("DFU_SIMULATOR_STATE_DIR"), tmp.filePath(QStringLiteral("simulator")));
        env.insert(QStringLiteral("DFU_SIMULATOR_FAST_PROGRESS"), QStringLiteral("1"));
        for (const char *name : {"QT_LOGGING_RULES", "QT_MESSAGE_PATTERN", "QT_SCALE_FACTOR", "QT_FONT_DPI",
                                 "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
            env.remove(QString::fromLatin1(name));
        tool.process.setProcessEnvironment(env);
    }

    bool prepareScenario(const QString &name)
    {
        QProcess script;
        script.setProcessEnvironment(tool.process.processEnvironment());
        script.start(QStringLiteral(UPDATER_SOURCE_DIR "/updater/simulator/dfu-util_simulator.sh"),
                     {QStringLiteral("--dfu-util-command"), QStringLiteral("setup_prepared_config"), name});
        return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit
               && script.exitCode() == 0;
    }

    // Starts the tool and waits for its window; false when it does not appear.
    bool start(const QStringList &arguments)
    {
        tool.process.start(m_program, arguments);
        if (!tool.process.waitForStarted(boundMs))
            return false;
        QString found;
        if (!runXdotool(display,
                        {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--name"),
                         QStringLiteral("Lumarex Firmware Upgrade Tool")},
                        &found))
            return false;
        windowId = found.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        return !windowId.isEmpty();
    }

    // The window's size in device pixels as the X server has it.
    QSize windowSize() const { return xdotoolWindowRect(display, windowId).size(); }

    bool waitForLineContaining(const QString &text)
    {
        return m_standardError.waitFor(
            tool.process, [&text](const QString &line) { return line.contains(text); }, boundMs);
    }

    bool waitForLine(const QString &line) { return m_standardError.waitFor(tool.process, line, boundMs); }

    // The first line of standard error that starts with the prefix, waiting
    // for it to arrive; a null text if it does not.
    QString waitForLineStarting(const QString &prefix)
    {
        QString line;
        m_standardError.waitFor(
            tool.process, [&prefix](const QString &candidate) { return candidate.startsWith(prefix); }, boundMs,
            &line);
        return line;
    }

    bool click(int x, int y)
    {
        return runXdotool(display, {QStringLiteral("mousemove"), QStringLiteral("--window"), windowId,
                                    QString::number(x), QString::number(y), QStringLiteral("click"),
                                    QStringLiteral("1")});
    }

    // Q, as a user quits; only the press, since the window may be gone
    // before a release could reach it. True when the tool then ends with 0.
    bool quit()
    {
        return runXdotool(display,
                          {QStringLiteral("keydown"), QStringLiteral("--window"), windowId, QStringLiteral("q")})
               && tool.process.waitForFinished(boundMs) && tool.process.exitStatus() == QProcess::NormalExit
               && tool.process.exitCode() == 0;
    }

    QStringList errorLines() { return m_standardError.read(tool.process); }

    QStringList workingDirectories() const
    {
        return QDir(tmp.path()).entryList({QStringLiteral("upgrade_*")}, QDir::Dirs);
    }

private:
    QString m_program;
    StandardErrorLines m_standardError;
};
