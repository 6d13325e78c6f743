#include "wine_session.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {

// A fresh prefix takes Wine some 20 s on an idle machine, far longer on a busy one.
constexpr int prefixBoundMs = 600000;

} // namespace

WineSession::~WineSession()
{
    // The prefix's server and services outlive the programs; end them before
    // the directory goes.
    if (m_root.isValid()) {
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(QStringLiteral("/usr/lib/wine/wineserver"), {QStringLiteral("-k")});
        server.waitForFinished(60000);
    }
}

QString WineSession::loader()
{
    return QStringLiteral("/usr/lib/wine/wine64");
}

QString WineSession::prefix() const
{
    return m_root.filePath(QStringLiteral("prefix"));
}

bool WineSession::start(int dotsPerInch, QString *error)
{
    if (!QFileInfo(loader()).isExecutable()) {
        *error = loader() + QStringLiteral(" is missing (Debian package wine64)");
        return false;
    }
    if (!m_root.isValid()) {
        *error = QStringLiteral("no temporary directory for the Wine prefix");
        return false;
    }
    if (!m_display.start(dotsPerInch)) {
        *error = QStringLiteral("no free X display number for Xvfb");
        return false;
    }
    if (!runInPrefix({QStringLiteral("wineboot"), QStringLiteral("--init")}, prefixBoundMs)) {
        *error = QStringLiteral("wineboot --init failed in ") + prefix();
        return false;
    }
    // Wine hands no QT_* variable of the build machine to Windows programs,
    // so the prefix's own environment sends the log of a GUI program to
    // standard error instead of the debugger.
    if (!runInPrefix({QStringLiteral("reg"), QStringLiteral("add"), QStringLiteral("HKCU\\Environment"),
                      QStringLiteral("/v"), QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("/t"),
                      QStringLiteral("REG_SZ"), QStringLiteral("/d"), QStringLiteral("1"), QStringLiteral("/f")},
                     prefixBoundMs)) {
        *error = QStringLiteral("could not set QT_FORCE_STDERR_LOGGING in ") + prefix();
        return false;
    }
    return true;
}

QProcessEnvironment WineSession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix());
    env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No offer to download Mono or Gecko into the prefix.
    env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
    env.insert(QStringLiteral("DISPLAY"), display());
    return env;
}

QString WineSession::windowsPath(const QString &unixPath)
{
    return QStringLiteral("Z:") + unixPath;
}

QString WineSession::unixPath(const QString &windowsPath) const
{
    QString path = windowsPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.startsWith(QLatin1String("Z:/"), Qt::CaseInsensitive))
        return path.mid(2);
    if (path.startsWith(QLatin1String("C:/"), Qt::CaseInsensitive))
        return prefix() + QStringLiteral("/drive_c/") + path.mid(3);
    return {};
}

bool WineSession::runInPrefix(const QStringList &arguments, int boundMs) const
{
    ChildProcess run;
    run.process.setProcessEnvironment(environment());
    run.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.process.start(loader(), arguments);
    return run.process.waitForFinished(boundMs) && run.process.exitStatus() == QProcess::NormalExit
           && run.process.exitCode() == 0;
}
