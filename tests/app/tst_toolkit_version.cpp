// What the tool does alike on Qt 5 and Qt 6: the X resolution it falls back
// to where Qt 6 would not, and the log form of a string list.
#include "app/toolkit_version.h"
#include "support/log_capture.h"

#include <QtTest>

// Each _data slot fills a table of rows and its matching slot runs once per row, fetching the
// row's columns and comparing the function's result with the expected value.
class TestToolkitVersion : public QObject
{
    Q_OBJECT

private slots:
    void xftResolution_data();
    void xftResolution();
    void serverResolution_data();
    void serverResolution();
    void stringListInTheLog_data();
    void stringListInTheLog();
};

void TestToolkitVersion::xftResolution_data()
{
    QTest::addColumn<QByteArray>("resources");
    QTest::addColumn<int>("dotsPerInch");

    // An Xft.dpi entry counts only at the start of a line and written as xrdb writes it, with a
    // tab after the colon; the last readable entry wins, and zero means no resolution was found.
    QTest::newRow("no resources at all") << QByteArray() << 0;
    QTest::newRow("the entry alone, as xrdb writes it") << QByteArray("Xft.dpi:\t120") << 120;
    QTest::newRow("among other entries") << QByteArray("Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n") << 144;
    QTest::newRow("the last entry wins") << QByteArray("Xft.dpi:\t96\nXft.dpi:\t120\n") << 120;
    QTest::newRow("an unreadable later entry keeps the earlier one")
        << QByteArray("Xft.dpi:\t120\nXft.dpi:\tlarge\n") << 120;
    // 119.6 rounds to 120, not down to 119.
    QTest::newRow("a fractional value is rounded") << QByteArray("Xft.dpi:\t119.6\n") << 120;
    QTest::newRow("a space instead of the tab is not read") << QByteArray("Xft.dpi: 120\n") << 0;
    QTest::newRow("an entry inside another line is not read") << QByteArray("*Xft.dpi:\t120\n") << 0;
    QTest::newRow("zero means none") << QByteArray("Xft.dpi:\t0\n") << 0;
    QTest::newRow("a negative value means none") << QByteArray("Xft.dpi:\t-120\n") << 0;
}

void TestToolkitVersion::xftResolution()
{
    QFETCH(QByteArray, resources);
    QFETCH(int, dotsPerInch);
    QCOMPARE(xftDotsPerInch(resources), dotsPerInch);
}

void TestToolkitVersion::serverResolution_data()
{
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("millimetres");
    QTest::addColumn<int>("dotsPerInch");

    // Xvfb -dpi N gives the screen the width in millimetres nearest to N.
    QTest::newRow("Xvfb at 120 dpi: 119.97 is 120") << 1280 << 271 << 120;
    QTest::newRow("Xvfb at 96 dpi: 95.9 is 96") << 1280 << 339 << 96;
    // 1280 pixels over 226 millimetres is 1280 × 25.4 / 226 = 143.86 dots per inch, rounded to
    // 144.
    QTest::newRow("Xvfb at 144 dpi") << 1280 << 226 << 144;
    // A zero size in millimetres or in pixels gives 0, so nothing is divided by zero.
    QTest::newRow("a screen without a size in millimetres") << 1280 << 0 << 0;
    QTest::newRow("a screen without pixels") << 0 << 339 << 0;
}

void TestToolkitVersion::serverResolution()
{
    QFETCH(int, pixels);
    QFETCH(int, millimetres);
    QFETCH(int, dotsPerInch);
    QCOMPARE(serverDotsPerInch(pixels, millimetres), dotsPerInch);
}

void TestToolkitVersion::stringListInTheLog_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("line");

    // QDebug puts a space after each item, so "Start " is followed by two spaces; an empty list
    // prints as () and the empty QString as "".
    QTest::newRow("no items") << QStringList() << QStringLiteral("Start  \"dfu-util\" () returned: \"\"");
    QTest::newRow("one item") << QStringList{QStringLiteral("-V")}
                              << QStringLiteral("Start  \"dfu-util\" (\"-V\") returned: \"\"");
    QTest::newRow("items with a space and a quote")
        << QStringList{QStringLiteral("-d"), QStringLiteral("0483"), QStringLiteral("/tmp/a \"b\"/c.bin")}
        << QStringLiteral("Start  \"dfu-util\" (\"-d\", \"0483\", \"/tmp/a \\\"b\\\"/c.bin\") returned: \"\"");
}

void TestToolkitVersion::stringListInTheLog()
{
    QFETCH(QStringList, items);
    QFETCH(QString, line);

    // Created before the message is logged, so its texts() holds exactly the one line that qInfo
    // writes.
    const LogCapture log;
    qInfo() << "Start " << QStringLiteral("dfu-util") << LoggedStringList{items} << "returned:" << QString();
    QCOMPARE(log.texts(), QStringList{line});
}

QTEST_GUILESS_MAIN(TestToolkitVersion)
#include "tst_toolkit_version.moc"
