#pragma once
// Windows programs under Wine on an Xvfb display of their own: a 64-bit Wine
// prefix in a temporary directory, created once, and the translation between
// the paths Windows programs see and the build machine's paths.

#include "support/virtual_display.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class WineSession
{
public:
    WineSession() = default;
    WineSession(const WineSession &) = delete;
    WineSession &operator=(const WineSession &) = delete;
    ~WineSession();

    // Starts the display and initialises the prefix; on failure *error says why.
    bool start(int dotsPerInch, QString *error);

    QString display() const { return m_display.name(); }
    QString prefix() const;
    static QString loader();

    // What a Windows program is started with: the prefix and the display.
    QProcessEnvironment environment() const;

    // "Z:" followed by the path: how Wine shows a path of the build machine.
    static QString windowsPath(const QString &unixPath);
    // A "C:/..." or "Z:/..." path as the build machine sees it; empty for others.
    QString unixPath(const QString &windowsPath) const;

private:
    bool runInPrefix(const QStringList &arguments, int boundMs) const;

    VirtualDisplay m_display;
    QTemporaryDir m_root;
};
