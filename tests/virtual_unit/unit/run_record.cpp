/*
 * Appends START and END lines to each unit's runs file. startedUnits remembers the units this
 * process has started, so recordRunStart writes once per unit and recordRunEnds closes exactly
 * those, then forgets them.
 */
#include "run_record.h"

#include "unit_store.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

namespace vunit {

namespace {

// Never destroyed: the exit hook still needs it.
std::set<std::string> &startedUnits()
{
    static auto *units = new std::set<std::string>;
    return *units;
}

// Arguments in /proc/self/cmdline are NUL-separated; trailing NULs are dropped and the rest, along
// with newlines, become spaces so the record stays one line.
std::string commandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!raw.empty() && raw.back() == '\0')
        raw.pop_back();
    for (char &c : raw)
        if (c == '\0' || c == '\n')
            c = ' ';
    return raw;
}

void appendLine(const std::string &unitDir, const std::string &line)
{
    appendToFile(unitFile(unitDir, "runs"), line);
}

std::string stamp()
{
    return std::to_string(nowMs()) + ' ' + std::to_string(getpid());
}

} // namespace

void recordRunStart(const std::string &unitDir)
{
    if (!startedUnits().insert(unitDir).second)
        return;
    appendLine(unitDir, "START " + stamp() + ' ' + commandLine() + '\n');
}

void recordRunEnds()
{
    for (const std::string &unitDir : startedUnits())
        appendLine(unitDir, "END " + stamp() + '\n');
    startedUnits().clear();
}

} // namespace vunit
