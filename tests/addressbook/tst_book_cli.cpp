// qarsilo-cli book on file and PostgreSQL books: programs that copy or open one
// book at once, reading that leaves a book as it was, texts a server cannot
// store, what an export prints, and the settings file that keeps a book's
// password.

#include "core/app/settings_store.h"
#include "support/address_test_util.h"
#include "support/run_process.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace qarsilo;
using namespace qarsilo::test;

namespace {

// Runs qarsilo-cli once per argument list, all started together.
QList<ProcessResult> runAtOnce(const QList<QStringList>& runs) {
    QList<ProcessResult> results(runs.size());
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (qsizetype i = 0; i < runs.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            results[i] = runProcess(cliPath(), runs[i], std::chrono::seconds(120));
        });
    go = true;
    for (std::thread& t : threads)
        t.join();
    return results;
}

// `count` nodes whose MACs tell the book `book` they were made for.
QList<NodeRecord> bookNodes(int book, int count) {
    QList<NodeRecord> nodes;
    for (int i = 0; i < count; ++i) {
        const QByteArray mac = QStringLiteral("02:00:00:%1:%2:%3")
                                   .arg(book, 2, 16, QLatin1Char('0'))
                                   .arg(i / 256, 2, 16, QLatin1Char('0'))
                                   .arg(i % 256, 2, 16, QLatin1Char('0'))
                                   .toLatin1();
        const QByteArray ip =
            QStringLiteral("10.%1.%2.%3").arg(book).arg(i / 256).arg(i % 256).toLatin1();
        nodes << node(mac.constData(), ip.constData(), "N");
    }
    return nodes;
}

// A book holding `nodes`, written in one transaction.
bool makeBook(const QString& location, const QList<NodeRecord>& nodes) {
    AddressDatabase db(location);
    if (!db.open())
        return false;
    return db.inTransaction([&] {
        for (const NodeRecord& n : nodes)
            if (!db.insertNode(n))
                return false;
        return true;
    });
}

QByteArray contentOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
}

const QString kFileTables[] = {
    QStringLiteral("CREATE TABLE node (MAC TEXT NOT NULL DEFAULT '' COLLATE NOCASE UNIQUE, "
                   "IP TEXT NOT NULL DEFAULT '', IPv6 TEXT NOT NULL DEFAULT '', "
                   "NAME TEXT NOT NULL DEFAULT '', WORKGROUP TEXT NOT NULL DEFAULT '', "
                   "DOMAINNAME TEXT NOT NULL DEFAULT '', DATE TEXT NOT NULL DEFAULT '', "
                   "DESCRIPTION TEXT NOT NULL DEFAULT '', LOCATION TEXT NOT NULL DEFAULT '', "
                   "SUBNET TEXT NOT NULL DEFAULT '', TYPE TEXT NOT NULL DEFAULT '')"),
    QStringLiteral("CREATE TABLE workgrouptree (WORKGROUP TEXT NOT NULL DEFAULT '' UNIQUE)"),
    QStringLiteral("CREATE TABLE locationtree (LOCATION TEXT NOT NULL DEFAULT '' UNIQUE)"),
    QStringLiteral("CREATE TABLE subnettree (SUBNET TEXT NOT NULL DEFAULT '' UNIQUE)"),
};

} // namespace

class TestBookCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_book.reset(); }
    void cleanup() { m_book.reset(); }

    // Several `book copy` started at once into one target: those that find it
    // empty (with the writers' lock held) copy, the others are refused, and
    // the target holds one source's nodes, never a mix. Four copies of empty
    // books that all make one new file all succeed.
    void concurrentCopies_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<int>("copies");
        QTest::addColumn<int>("nodesEach");
        QTest::addColumn<bool>("targetMadeFirst");
        QTest::addColumn<int>("succeeded");
        QTest::addColumn<int>("rounds"); // a narrow race is run several times
        QTest::newRow("two into one empty file") << false << 2 << 3000 << true << 1 << 1;
        QTest::newRow("two into one empty server book") << true << 2 << 3000 << true << 1 << 1;
        QTest::newRow("four first opens of one new file") << false << 4 << 0 << false << 4 << 5;
    }
    void concurrentCopies() {
        QFETCH(bool, server);
        QFETCH(int, copies);
        QFETCH(int, nodesEach);
        QFETCH(bool, targetMadeFirst);
        QFETCH(int, succeeded);
        QFETCH(int, rounds);
        for (int round = 0; round < rounds; ++round) {
            copyAtOnce(server, copies, nodesEach, targetMadeFirst, succeeded);
            if (QTest::currentTestFailed())
                return;
        }
    }

private:
    void copyAtOnce(bool server, int copies, int nodesEach, bool targetMadeFirst, int succeeded) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString target = dir.filePath(QStringLiteral("target.mdb"));
        if (server)
            target = serverBook();
        if (target.isEmpty())
            return;
        if (targetMadeFirst)
            QVERIFY(makeBook(target, {}));
        QList<QList<NodeRecord>> sources;
        QList<QStringList> runs;
        for (int i = 0; i < copies; ++i) {
            const QString source = dir.filePath(QStringLiteral("source%1.mdb").arg(i));
            sources << bookNodes(i, nodesEach);
            QVERIFY(makeBook(source, sources.last()));
            runs << QStringList{QStringLiteral("book"), QStringLiteral("copy"), source, target};
        }
        int ok = 0;
        for (const ProcessResult& r : runAtOnce(runs)) {
            QVERIFY(r.exited);
            if (r.exitCode == 0) {
                ++ok;
                continue;
            }
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains("is not empty: a book is copied only into an empty one"),
                     r.err.constData());
        }
        QCOMPARE(ok, succeeded);
        AddressDatabase db(target);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QList<NodeRecord> copied;
        QVERIFY(db.listNodes(copied));
        QVERIFY2(sources.contains(copied), "the target holds no one source's nodes");
    }

private Q_SLOTS:

    // A command that only reads a book changes nothing in it: no table, no
    // index, no journal mode. A database that is not a book is refused.
    void readingLeavesTheBook_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("how"); // export, copy (its source) or trace (names)
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QStringList fileBook =
            QStringList(std::begin(kFileTables), std::end(kFileTables))
            << QStringLiteral("INSERT INTO node (MAC, NAME) VALUES ('02:00:00:00:00:01', 'A')");
        const QString exported = QStringLiteral("export");
        QTest::newRow("file of an older build, exported")
            << false << fileBook << exported << 0 << QString();
        QTest::newRow("file of an older build, copied")
            << false << fileBook << QStringLiteral("copy") << 0 << QString();
        QTest::newRow("file of an older build, names for a trace")
            << false << fileBook << QStringLiteral("trace") << 0 << QString();
        QTest::newRow("file of another program")
            << false << QStringList{QStringLiteral("CREATE TABLE other (x)")} << exported << 1
            << QStringLiteral("is not an address book");
        QTest::newRow("server book with its node table only, exported")
            << true
            << QStringList{QStringLiteral(
                               "CREATE TABLE node (rowid BIGSERIAL PRIMARY KEY, MAC TEXT NOT NULL "
                               "DEFAULT '', IP TEXT NOT NULL DEFAULT '', IPv6 TEXT NOT NULL "
                               "DEFAULT '', NAME TEXT NOT NULL DEFAULT '', WORKGROUP TEXT NOT "
                               "NULL DEFAULT '', DOMAINNAME TEXT NOT NULL DEFAULT '', DATE TEXT "
                               "NOT NULL DEFAULT '', DESCRIPTION TEXT NOT NULL DEFAULT '', "
                               "LOCATION TEXT NOT NULL DEFAULT '', SUBNET TEXT NOT NULL DEFAULT "
                               "'', TYPE TEXT NOT NULL DEFAULT '')"),
                           QStringLiteral("INSERT INTO node (MAC) VALUES ('02:00:00:00:00:01')")}
            << exported << 0 << QString();
    }
    void readingLeavesTheBook() {
        QFETCH(bool, server);
        QFETCH(QStringList, setup);
        QFETCH(QString, how);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A trace reads the book of its working folder by its usual name.
        QString book = dir.filePath(how == QLatin1String("trace") ? QStringLiteral("address.mdb")
                                                                  : QStringLiteral("old.mdb"));
        if (server) {
            book = serverBook();
            if (book.isEmpty())
                return;
            for (const QString& s : std::as_const(setup))
                QVERIFY2(m_book->sql(s), qPrintable(m_book->error()));
        } else {
            QVERIFY(rawSql(book, setup));
        }
        const QByteArray before = contentOf(book);
        QStringList args{QStringLiteral("book"), QStringLiteral("export"), QStringLiteral("--db"),
                         book};
        if (how == QLatin1String("copy"))
            args = QStringList{QStringLiteral("book"), QStringLiteral("copy"), book,
                               dir.filePath(QStringLiteral("new.mdb"))};
        if (how == QLatin1String("trace"))
            args = QStringList{QStringLiteral("trace"),
                               test::pcapDir() + QStringLiteral("/tcpdump__dns_udp.pcap"),
                               QStringLiteral("--node"), QStringLiteral("02:00:00:00:00:01")};
        const QString home = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const ProcessResult r = runProcess(cliPath(), args);
        QDir::setCurrent(home);
        QVERIFY(r.exited);
        QVERIFY2(r.exitCode == exitCode, r.err.constData());
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        if (!server) {
            QCOMPARE(contentOf(book), before);
            QVERIFY(!QFile::exists(book + QStringLiteral("-wal")));
            return;
        }
        // The tables a writer would have added are still missing.
        for (const char* table : {"workgrouptree", "locationtree", "subnettree", "changecount"})
            QVERIFY2(
                m_book->sql(QStringLiteral("CREATE TABLE %1 (x int)").arg(QLatin1String(table))),
                table);
    }

    // A text a PostgreSQL book cannot hold is refused before anything is
    // copied, naming the node and the column, or the group name.
    void copyRefusesNul_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("message");
        QTest::newRow("NUL in a description")
            << QStringLiteral("INSERT INTO node (MAC, DESCRIPTION) VALUES "
                              "('02:00:00:00:00:09', 'a' || char(0) || 'b')")
            << QStringLiteral("The node 02:00:00:00:00:09 holds a NUL character in DESCRIPTION");
        QTest::newRow("NUL in a workgroup name")
            << QStringLiteral("INSERT INTO workgrouptree VALUES ('W' || char(0))")
            << QStringLiteral("The WORKGROUP name \"W\\0\" holds a NUL character");
    }
    void copyRefusesNul() {
        QFETCH(QString, statement);
        QFETCH(QString, message);
        const QString url = serverBook();
        if (url.isEmpty())
            return;
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString source = dir.filePath(QStringLiteral("source.mdb"));
        QVERIFY(makeBook(source, bookNodes(1, 3)));
        QVERIFY(rawSql(source, {statement}));
        const ProcessResult r =
            runProcess(cliPath(), {QStringLiteral("book"), QStringLiteral("copy"), source, url});
        QVERIFY(r.exited);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QVERIFY(nodesIn(url).isEmpty());
    }

    // The tab-separated export blanks every control character of a field.
    void exportFields_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("escape") << QStringLiteral("A\x1b[2JB") << QStringLiteral("A [2JB");
    }
    void exportFields() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString book = dir.filePath(QStringLiteral("a.mdb"));
        NodeRecord n = node("02:00:00:00:00:01", "10.0.0.1", "");
        n.name = name;
        QVERIFY(makeBook(book, {n}));
        const ProcessResult r =
            runProcess(cliPath(), {QStringLiteral("book"), QStringLiteral("export"),
                                   QStringLiteral("--db"), book});
        QVERIFY2(r.exited && r.exitCode == 0, r.err.constData());
        const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1].split(QLatin1Char('\t')).value(3), shown);
    }

    // The settings file is readable by its owner only while it holds a
    // PostgreSQL password, also after other settings are written.
    void settingsFileMode_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("mode");
        QTest::newRow("password after the user")
            << QStringLiteral("postgresql://ops:s3cr3t@db.example:5432/book") << 0600;
        QTest::newRow("password as an option")
            << QStringLiteral("postgres://ops@db.example/book?sslmode=require&password=s3cr3t")
            << 0600;
        QTest::newRow("no password")
            << QStringLiteral("postgresql://ops@db.example:5432/book") << 0644;
    }
    void settingsFileMode() {
        QFETCH(QString, location);
        QFETCH(int, mode);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const mode_t oldMask = ::umask(022);
        const QString ini = dir.filePath(QStringLiteral("conf/qarsilo.ini"));
        SettingsStore settings(ini);
        const bool written = settings.writeString(setting::addressBook, location) &&
                             settings.writeString(setting::filter, QStringLiteral("tcp"));
        ::umask(oldMask);
        QVERIFY(written);
        QCOMPARE(settings.string(setting::addressBook), location);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
        QCOMPARE(static_cast<int>(st.st_mode & 0777), mode);
    }

private:
    // A new book on the tests' server; empty (and the test skipped) without one.
    QString serverBook() {
        if (testServerUrl().isEmpty()) {
            QTest::qSkip("no PostgreSQL server programs were found when the tests were built",
                         __FILE__, __LINE__);
            return {};
        }
        m_book = std::make_unique<ScratchServerBook>();
        if (!m_book->ok()) {
            QTest::qFail(qPrintable(m_book->error()), __FILE__, __LINE__);
            return {};
        }
        return m_book->url();
    }

    std::unique_ptr<ScratchServerBook> m_book;
};

QTEST_GUILESS_MAIN(TestBookCli)
#include "tst_book_cli.moc"
