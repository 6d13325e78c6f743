// One sequence of the randomized campaign: the whole tool in this process, in
// real mode with its own dfu-util, against the virtual units on the bus that
// VIRTUAL_DFU_UNITS names. A generator seeded from the command line plugs,
// unplugs, swaps and replugs units of different products, revisions, blank
// identification and read faults, clicks the install button at random moments
// (also right after making the GUI thread lag) and ends with a quit. While it
// runs it watches:
//   I2  "Done. Disconnect USB cable." is shown only while the attached unit's
//       flash equals the image;
//   I3  within the settling time after the bus holds exactly one readable unit,
//       the window shows that unit's judgement.
// The campaign runner checks the rest (clicks and read-backs against the units'
// run records, the quit) from the report this writes.
//
//   campaign_sequence SEED [EVENTS]
//
// Environment: CAMPAIGN_REPORT (the report file, required), CAMPAIGN_SETTLE_MS
// (the settling time, default 3000), CAMPAIGN_QUITS ("any", default, or "idle":
// no quit while a download is under way).
#include "campaign_report.h"

#include "real_mode_support.h"
#include "unit_store.h"

#include "app/startup.h"
#include "gui/install_button.h"
#include "gui/main_window.h"
#include "gui/progress_bar.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <random>
#include <utility>

using namespace realmode;

namespace {

const QString doneText = QStringLiteral("Done. Disconnect USB cable.");
constexpr int defaultEvents = 14;
constexpr int i2IntervalMs = 200;
constexpr const char *readFaultArgument = "0"; // the OTP upload fails at once

enum class Product { Arc31, Arc30, Blank };

struct Unit {
    QString name;
    QString serial;
    Product product = Product::Arc31;
    bool plugged = false;
    bool readFault = false; // armed and cleared only while unplugged
    int replacements = 0;   // how often another unit took this place
    qint64 placedAtMs = 0;  // when the present one did

    bool operator==(const Unit &other) const { return name == other.name; }
};

// What the window should make of a unit, from its identification and the
// block at the start of its flash.
struct Judgement {
    enum Kind { Offer, Verify, Invalid, Blank } kind = Offer;
    QString offerText; // the status beside an offered install button; empty: never offered
};

QString connectedText(const QString &modelName)
{
    return statusText(QStringLiteral("status_devConn")).arg(modelName);
}

// A status text as the user reads it, for the report.
QString plain(const QString &richText)
{
    QString text = richText;
    text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return text.simplified();
}

qint64 now()
{
    return vunit::nowMs();
}

class Sequence : public QObject
{
public:
    Sequence(quint64 firstDraw, int events) : rng(firstDraw), seed(firstDraw), eventCount(events) {}

    bool prepare();
    void run();

private:
    // Randomness: everything the sequence does is drawn from `rng` alone.
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    template <typename T> T &pick(QVector<T> &items) { return items[uniform(0, items.size() - 1)]; }

    // The units.
    QString unitDir(const Unit &unit) const { return QDir(busDir).filePath(unit.name); }
    bool unitTool(const QStringList &arguments) const;
    bool runsOpen(const Unit &unit) const;
    QByteArray flashHead(const Unit &unit, int size) const;
    Judgement judge(const Unit &unit) const;
    bool blockUnreadInLastRead(const Unit &unit) const;
    void plug(Unit &unit);
    void unplug(Unit &unit);
    void chooseContents(Unit &unit, bool sameUnit);
    QString serialFor(int place, int replacement) const
    {
        return QStringLiteral("43414D%1%2%3").arg(seed % 256, 2, 16, QLatin1Char('0')).arg(place, 2, 10, QLatin1Char('0'))
            .arg(replacement % 256, 2, 16, QLatin1Char('0')).toUpper();
    }
    QVector<Unit *> unitsWhere(bool plugged);

    // The steps.
    void step();
    void changeBus();
    void click(const QString &why);
    void lag(int ms);
    void wait(int ms);
    bool waitForOffer(int ms);
    void quit();

    // Watching.
    void observe();
    bool windowShows(const Judgement &judgement) const;
    qint64 elapsedWithoutLag(qint64 since, qint64 until) const;
    void violation(const char *invariant, const QString &text);
    void event(const QString &text);
    void write(QJsonObject object);

    MainWindow *window() const { return mainWindow; }
    QString status() const { return window()->statusLabel->text(); }

    std::mt19937_64 rng;
    quint64 seed;
    int eventCount;
    int settleMs = 3000;
    bool idleQuitsOnly = false;
    QString busDir;
    QFile report;
    QVector<Unit> units;
    QByteArray image;
    QMap<QString, QString> images; // revision label -> file
    QVector<std::pair<qint64, qint64>> lags;

    // The bus as last observed: which units were present, since when.
    QStringList presentKey;
    QVector<int> present;
    qint64 presentSince = 0;
    qint64 lastObserved = 0;
    qint64 lagStart = -1; // while the GUI thread is kept busy
    bool i3Pending = false;
    bool i2Reported = false; // once for each state of the bus
    qint64 lastI2Check = 0;
    int i2Checks = 0;
    int i3Checks = 0;
    qint64 slowestJudgementMs = 0; // from the bus change to the judgement shown, lags left out
    int violations = 0;
};

bool Sequence::unitTool(const QStringList &arguments) const
{
    QProcess helper;
    helper.start(QStringLiteral(VIRTUAL_UNIT_TOOL), arguments);
    return helper.waitForFinished(30000) && helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0;
}

// A dfu-util run that has claimed the unit and not yet ended may still write
// its memory back: the unit's contents are left alone until it has.
bool Sequence::runsOpen(const Unit &unit) const
{
    const QByteArray runs = readWholeFile(QDir(unitDir(unit)).filePath(QStringLiteral("runs")));
    return runs.count("START ") != runs.count("END ");
}

QByteArray Sequence::flashHead(const Unit &unit, int size) const
{
    QFile file(QDir(unitDir(unit)).filePath(QStringLiteral("flash.bin")));
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

// Whether the tool's last read of the unit in this place got its identification
// but not the block at the start of its flash (the unit went in between). The
// tool then judges it by design as a unit of unknown revision, and keeps that
// judgement while the same unit stays or comes back.
bool Sequence::blockUnreadInLastRead(const Unit &unit) const
{
    const QByteArray runs = readWholeFile(QDir(unitDir(unit)).filePath(QStringLiteral("runs")));
    bool identificationRead = false;
    bool blockRead = false;
    QByteArray blockRun;
    for (const QByteArray &line : runs.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || fields[1].toLongLong() < unit.placedAtMs)
            continue;
        if (fields[0] == "START" && line.contains(" 0x1FFF7800:512 ")) {
            identificationRead = true;
            blockRead = false;
            blockRun.clear();
        } else if (fields[0] == "START" && line.contains(" 0x08000000:2048 ")) {
            blockRun = fields[2];
        } else if (fields[0] == "END" && !blockRun.isEmpty() && fields[2] == blockRun) {
            blockRead = true;
        }
    }
    return identificationRead && !blockRead;
}

Judgement Sequence::judge(const Unit &unit) const
{
    switch (unit.product) {
    case Product::Blank:
        return {Judgement::Blank, {}};
    case Product::Arc30:
        return {Judgement::Invalid, {}};
    case Product::Arc31:
        break;
    }
    if (blockUnreadInLastRead(unit))
        return {Judgement::Offer, unknownRevisionText()};
    const FwInfo info = parseFwInfo(flashHead(unit, 2048));
    const QString revision = info.valid ? info.revision : QString();
    if (revision == desiredRevision())
        return {Judgement::Verify, revisionText(revision)};
    return {Judgement::Offer, revision.isEmpty() ? unknownRevisionText() : revisionText(revision)};
}

bool Sequence::prepare()
{
    busDir = QString::fromLocal8Bit(qgetenv("VIRTUAL_DFU_UNITS"));
    report.setFileName(QString::fromLocal8Bit(qgetenv(campaign::reportVariable.toLatin1())));
    if (busDir.isEmpty() || !report.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    if (qEnvironmentVariableIsSet("CAMPAIGN_SETTLE_MS"))
        settleMs = qEnvironmentVariableIntValue("CAMPAIGN_SETTLE_MS");
    idleQuitsOnly = qgetenv("CAMPAIGN_QUITS") == "idle";

    image = firmwareImage();
    const QDir work(busDir + QStringLiteral("/../images"));
    QDir().mkpath(work.path());
    const auto writeImage = [&](const QString &label, const QByteArray &bytes) {
        QFile file(work.filePath(label + QStringLiteral(".bin")));
        if (bytes.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        images.insert(label, file.fileName());
        return true;
    };
    if (!writeImage(QStringLiteral("2.3.9"), imageWithRevision(image, "2.3.9"))
        || !writeImage(QStringLiteral("2.5.1"), imageWithRevision(image, "2.5.1"))
        || !writeImage(desiredRevision(), image)
        || !writeImage(QStringLiteral("erased"), QByteArray(16, char(0xFF))))
        return false;

    // Three units; their products are the sequence's first draws.
    QJsonObject described;
    for (int i = 0; i < 3; ++i) {
        Unit unit;
        unit.name = QStringLiteral("unit%1").arg(i);
        unit.serial = serialFor(i, 0);
        const int draw = uniform(0, 9);
        unit.product = draw < 6 ? Product::Arc31 : draw < 8 ? Product::Arc30 : Product::Blank;
        // Now and then a unit that writes as slowly as a real one (about 14 s),
        // so that quits and unplugs meet downloads under way.
        const QString timing = chance(0.2) ? QStringLiteral("realistic") : QStringLiteral("fast");
        QStringList options{QStringLiteral("create"), unitDir(unit), QStringLiteral("--serial"), unit.serial,
                            QStringLiteral("--firmware"), images.value(QStringLiteral("2.3.9")),
                            QStringLiteral("--timing"), timing, QStringLiteral("--return-delay"),
                            QString::number(uniform(200, 900)), QStringLiteral("--unplugged")};
        if (unit.product == Product::Blank)
            options << QStringLiteral("--blank-otp");
        else
            options << QStringLiteral("--otp-type") << (unit.product == Product::Arc31 ? QStringLiteral("4") : QStringLiteral("3"));
        if (!unitTool(options))
            return false;
        described.insert(unit.name, QStringLiteral("%1 %2 %3").arg(unit.serial, timing,
            unit.product == Product::Arc31 ? QStringLiteral("Arc-31") : unit.product == Product::Arc30 ? QStringLiteral("Arc-30") : QStringLiteral("blank OTP")));
        units << unit;
    }
    write({{QStringLiteral("kind"), QStringLiteral("start")}, {QStringLiteral("seed"), QString::number(seed)},
           {QStringLiteral("imageSize"), image.size()}, {QStringLiteral("units"), described}});
    connect(smB, &SM_B::sig_UploadingVerifying, this, [this] {
        QJsonObject verifiable;
        for (const Unit &unit : units)
            verifiable.insert(unit.name, judge(unit).kind == Judgement::Verify);
        write({{QStringLiteral("kind"), QStringLiteral("verifying")}, {QStringLiteral("ms"), double(now())},
               {QStringLiteral("status"), status()}, {QStringLiteral("verifiable"), verifiable}});
    });
    return true;
}

QVector<Unit *> Sequence::unitsWhere(bool plugged)
{
    QVector<Unit *> found;
    for (Unit &unit : units)
        if (unit.plugged == plugged)
            found << &unit;
    return found;
}

// Another unit in the unplugged unit's place (its port): a serial number of its
// own and any firmware; or, for a replug, the same unit. Either way a read
// fault may come or go: it lasts one attachment, like a flaky contact.
void Sequence::chooseContents(Unit &unit, bool sameUnit)
{
    if (runsOpen(unit))
        return;
    if (!sameUnit && chance(0.7)) {
        const int draw = uniform(0, 9);
        const QString label = draw < 5 ? QStringLiteral("2.3.9") : draw < 7 ? desiredRevision()
                            : draw < 8 ? QStringLiteral("2.5.1") : QStringLiteral("erased");
        ++unit.replacements;
        unit.placedAtMs = now();
        unit.serial = serialFor(units.indexOf(unit), unit.replacements);
        vunit::writeFileAtomic(vunit::unitFile(unitDir(unit).toStdString(), "serial"), unit.serial.toStdString() + "\n");
        unitTool({QStringLiteral("firmware"), unitDir(unit), images.value(label)});
        event(QStringLiteral("%1 is now unit %2 with firmware %3").arg(unit.name, unit.serial, label));
    }
    const bool fault = chance(0.25);
    if (fault != unit.readFault) {
        unitTool(fault ? QStringList{QStringLiteral("fault"), unitDir(unit), QStringLiteral("stall-otp-upload"),
                                     QLatin1String(readFaultArgument)}
                       : QStringList{QStringLiteral("fault"), unitDir(unit), QStringLiteral("none")});
        unit.readFault = fault;
        event(QStringLiteral("%1 read fault %2").arg(unit.name, fault ? QStringLiteral("armed") : QStringLiteral("cleared")));
    }
}

void Sequence::plug(Unit &unit)
{
    unitTool({QStringLiteral("plug"), unitDir(unit)});
    unit.plugged = true;
    event(QStringLiteral("plug %1").arg(unit.name));
    observe();
    // The user clicks what the window still shows while it lags behind the bus.
    if (lagStart < 0 && chance(0.15)) {
        lag(uniform(200, 2000));
        click(QStringLiteral("after a lag behind the plug"));
    }
}

void Sequence::unplug(Unit &unit)
{
    unitTool({QStringLiteral("unplug"), unitDir(unit)});
    unit.plugged = false;
    event(QStringLiteral("unplug %1").arg(unit.name));
    observe();
}

// One change of the bus. Mostly one unit at a time, as a user has it; now
// and then two at once.
void Sequence::changeBus()
{
    QVector<Unit *> attached = unitsWhere(true);
    QVector<Unit *> detached = unitsWhere(false);
    const int draw = uniform(0, 99);
    if (attached.isEmpty() || (attached.size() == 1 && draw < 8 && !detached.isEmpty())) {
        Unit &unit = *pick(detached);
        chooseContents(unit, false);
        plug(unit);
    } else if (attached.size() > 1 || draw < 30) {
        unplug(*pick(attached));
    } else if (draw < 70 && !detached.isEmpty()) {
        Unit &from = *pick(attached);
        Unit &to = *pick(detached);
        chooseContents(to, false);
        unplug(from);
        plug(to);
    } else {
        // A quick replug, as a loose cable does it.
        Unit &unit = *pick(attached);
        unplug(unit);
        chooseContents(unit, true);
        plug(unit);
    }
}

void Sequence::step()
{
    const int draw = uniform(0, 99);
    if (draw < 40) {
        changeBus();
    } else if (draw < 52) {
        // The GUI thread is busy while the bus changes under it; SM_A's
        // reports queue up, and a click may come before they are handled.
        const qint64 start = now();
        lagStart = start;
        event(QStringLiteral("the window lags"));
        for (int changes = uniform(1, 3); changes > 0; --changes) {
            QThread::msleep(ulong(uniform(50, 1200)));
            changeBus();
        }
        QThread::msleep(ulong(uniform(0, 800)));
        if (chance(0.5))
            click(QStringLiteral("while the window lags"));
        lagStart = -1;
        lags.append({start, now()});
        event(QStringLiteral("the window catches up"));
    } else if (draw < 56) {
        click(QStringLiteral("at once"));
    } else if (draw < 62) {
        lag(uniform(100, 1500));
        click(QStringLiteral("after a lag"));
    } else if (draw < 64) {
        lag(uniform(100, 1500));
    } else if (draw < 92) {
        // Often the download is left to run its course, sometimes not.
        if (waitForOffer(uniform(500, 4000))) {
            click(QStringLiteral("on the offer"));
            if (chance(0.6))
                wait(uniform(500, 8000));
        }
    } else {
        wait(uniform(1000, 4000));
    }
    wait(chance(0.5) ? uniform(0, 300) : uniform(300, 2500));
}

void Sequence::click(const QString &why)
{
    QJsonObject offers;
    for (const Unit &unit : units)
        offers.insert(unit.name, judge(unit).offerText);
    const bool enabled = window()->installButton->isEnabled();
    write({{QStringLiteral("kind"), QStringLiteral("click")}, {QStringLiteral("ms"), double(now())},
           {QStringLiteral("enabled"), enabled}, {QStringLiteral("status"), status()},
           {QStringLiteral("state"), currentState()}, {QStringLiteral("offers"), offers}});
    event(QStringLiteral("click %1 (%2)").arg(why, enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
    QTest::mouseClick(window()->installButton, Qt::LeftButton);
}

// The GUI thread does nothing else meanwhile: SM_A's reports queue up.
void Sequence::lag(int ms)
{
    event(QStringLiteral("lag %1 ms").arg(ms));
    const qint64 start = now();
    QThread::msleep(ulong(ms));
    lags.append({start, now()});
}

void Sequence::wait(int ms)
{
    const QDeadlineTimer deadline(ms);
    do {
        QTest::qWait(20);
        observe();
    } while (!deadline.hasExpired());
}

bool Sequence::waitForOffer(int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!window()->installButton->isEnabled() && !deadline.hasExpired()) {
        QTest::qWait(20);
        observe();
    }
    return window()->installButton->isEnabled();
}

void Sequence::quit()
{
    // Often the quit comes while a download the user started is under way.
    if (chance(0.5) && waitForOffer(uniform(500, 4000))) {
        click(QStringLiteral("on the offer, before the quit"));
        wait(uniform(0, 3000));
    }
    if (idleQuitsOnly) {
        const QDeadlineTimer deadline(120000);
        while (currentState() == QLatin1String(stateB3) && !deadline.hasExpired())
            wait(100);
    }
    static const char *const ways[] = {"Q", "Escape", "close", "SIGTERM", "SIGINT", "SIGHUP"};
    const QString how = QLatin1String(ways[uniform(0, 5)]);
    event(QStringLiteral("quit with %1").arg(how));
    write({{QStringLiteral("kind"), QStringLiteral("checks")}, {QStringLiteral("i2"), i2Checks},
           {QStringLiteral("i3"), i3Checks}, {QStringLiteral("slowestJudgementMs"), double(slowestJudgementMs)}});
    write({{QStringLiteral("kind"), QStringLiteral("quit")}, {QStringLiteral("ms"), double(now())},
           {QStringLiteral("how"), how}, {QStringLiteral("downloading"), currentState() == QLatin1String(stateB3)}});
    if (how == QLatin1String("Q"))
        QTest::keyClick(window(), Qt::Key_Q);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(window(), Qt::Key_Escape);
    else if (how == QLatin1String("close"))
        window()->close();
    else
        ::raise(how == QLatin1String("SIGTERM") ? SIGTERM : how == QLatin1String("SIGINT") ? SIGINT : SIGHUP);
}

void Sequence::run()
{
    for (int i = 0; i < eventCount; ++i)
        step();
    quit();
}

qint64 Sequence::elapsedWithoutLag(qint64 since, qint64 until) const
{
    qint64 lagged = 0;
    for (const auto &interval : lags)
        lagged += qMax<qint64>(0, qMin(until, interval.second) - qMax(since, interval.first));
    if (lagStart >= 0)
        lagged += qMax<qint64>(0, until - qMax(since, lagStart));
    return until - since - lagged;
}

bool Sequence::windowShows(const Judgement &judgement) const
{
    const QString state = currentState();
    const QString text = status();
    switch (judgement.kind) {
    case Judgement::Offer:
        return (state == QLatin1String(stateB2) || state == QLatin1String(stateB3)) && text == judgement.offerText;
    case Judgement::Verify:
        if (state == QLatin1String(stateB4))
            return text == connectedText(model);
        return (state == QLatin1String(stateB6) || state == QLatin1String(stateB7) || state == QLatin1String(stateB3))
            && text == judgement.offerText;
    case Judgement::Invalid:
        return state == QLatin1String("B8: Invalid (DFU-SE) dev. conn.") && text == connectedText(QStringLiteral("Arc-30"));
    case Judgement::Blank:
        return state == QLatin1String("B9: Conn. to (DFU-SE) dev. with Empty OTP.");
    }
    return false;
}

void Sequence::observe()
{
    const qint64 at = now();
    if (lastObserved == 0)
        lastObserved = at;
    QStringList key;
    QVector<int> found;
    qint64 returnedAt = 0;
    for (int i = 0; i < units.size(); ++i) {
        const vunit::BusState raw = vunit::readBus(unitDir(units[i]).toStdString());
        const vunit::BusState effective = raw.effective(at);
        if (effective.kind != vunit::BusState::Attached)
            continue;
        key << QStringLiteral("%1@%2").arg(units[i].name).arg(effective.generation);
        found << i;
        if (raw.kind == vunit::BusState::Rebooting)
            returnedAt = qMax<qint64>(returnedAt, raw.returnsAtMs);
    }
    if (key != presentKey) {
        presentKey = key;
        present = found;
        // The change happened after the previous look, and no earlier than a
        // unit's return from its restart.
        presentSince = qMax(returnedAt, lastObserved);
        i3Pending = present.size() == 1 && !units[present.first()].readFault;
        i2Reported = false;
    }

    lastObserved = at;

    if (i3Pending) {
        const Unit &unit = units[present.first()];
        if (currentState() == QLatin1String(stateB3)) {
            i3Pending = false; // a download under way changes the unit; its return is judged afresh
        } else if (windowShows(judge(unit))) {
            i3Pending = false;
            ++i3Checks;
            slowestJudgementMs = qMax(slowestJudgementMs, elapsedWithoutLag(presentSince, at));
        } else if (elapsedWithoutLag(presentSince, at) > settleMs) {
            i3Pending = false;
            violation("I3", QStringLiteral("%1 ms after %2 became the one readable unit the window shows \"%3\" "
                                           "in \"%4\"").arg(at - presentSince).arg(unit.name, plain(status()), currentState()));
        }
    }

    const ProgressBar *bar = window()->progressBar;
    if (bar->isVisible() && bar->format() == doneText && at - lastI2Check >= i2IntervalMs) {
        lastI2Check = at;
        const bool imageInPlace = present.size() == 1 && flashHead(units[present.first()], image.size()) == image;
        if (imageInPlace)
            ++i2Checks;
        else if (!i2Reported && elapsedWithoutLag(presentSince, at) > settleMs) {
            i2Reported = true;
            violation("I2", QStringLiteral("\"%1\" shown while the bus holds %2 without the image")
                                .arg(doneText, present.isEmpty() ? QStringLiteral("no unit") : presentKey.join(QLatin1Char(' '))));
        }
    }
}

void Sequence::violation(const char *invariant, const QString &text)
{
    ++violations;
    qWarning().noquote() << "campaign: violation of" << invariant << "-" << text;
    write({{QStringLiteral("kind"), QStringLiteral("violation")}, {QStringLiteral("invariant"), QLatin1String(invariant)},
           {QStringLiteral("text"), text}});
}

void Sequence::event(const QString &text)
{
    qInfo().noquote() << "campaign:" << text;
    write({{QStringLiteral("kind"), QStringLiteral("event")}, {QStringLiteral("ms"), double(now())},
           {QStringLiteral("text"), text}});
}

void Sequence::write(QJsonObject object)
{
    report.write(campaign::reportLine(object));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: campaign_sequence SEED [EVENTS]\n");
        return 2;
    }
    const quint64 seed = QByteArray(argv[1]).toULongLong();
    const int events = argc > 2 ? QByteArray(argv[2]).toInt() : defaultEvents;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_FONT_DPI", "96");
    char toolName[] = "lumarex-upgrade-tool";
    char *toolArguments[] = {toolName, nullptr};
    int toolArgumentCount = 1;
    QApplication application(toolArgumentCount, toolArguments);
    setupApplication();
    Sequence sequence(seed, events);
    if (!sequence.prepare()) {
        std::fprintf(stderr, "campaign_sequence: cannot prepare the units (VIRTUAL_DFU_UNITS, CAMPAIGN_REPORT)\n");
        return 2;
    }
    // The sequence runs inside the tool's own event loop, which the quit ends.
    QTimer::singleShot(0, &sequence, [&sequence] { sequence.run(); });
    const int exitCode = application.exec();
    return teardownApplication(exitCode);
}
