#include "core/addressbook/address_database.h"
#include "support/address_test_util.h"
#include "support/test_util.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qarsilo;
using namespace qarsilo::test;

namespace {

// Runs `check` without the right to write where its owner may not: in a child
// that has become nobody when this process is root (root writes anywhere),
// else here. Returns what `check` returned, or -1 when the child failed.
int asUnprivileged(const std::function<int()>& check) {
    if (::geteuid() != 0)
        return check();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

// Tests of what only a book file has (its folder, its mode, other tools' SQL).
#define FILE_ONLY()                                                                                \
    if (m_server)                                                                                  \
    QSKIP("about book files")

class TestAddressDatabase : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every test runs on a book file and again on a PostgreSQL book; those
    // about files only say so.
    void initTestCase_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("file") << false;
        QTest::newRow("postgresql") << true;
    }

    void init() {
        QFETCH_GLOBAL(bool, server);
        m_server = server;
        m_book.reset();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_file = m_dir->filePath(QStringLiteral("address.mdb"));
        if (!server)
            return;
        if (testServerUrl().isEmpty())
            QSKIP("no PostgreSQL server programs were found when the tests were built");
        m_book = std::make_unique<ScratchServerBook>();
        QVERIFY2(m_book->ok(), qPrintable(m_book->error()));
        m_file = m_book->url();
    }

    void cleanup() { m_book.reset(); }

    void defaultFileIsInTheWorkingDirectory() {
        FILE_ONLY();
        QCOMPARE(AddressDatabase::defaultFileName(), QStringLiteral("address.mdb"));
        AddressDatabase::setDefaultFileName(m_file);
        QCOMPARE(AddressDatabase().fileName(), m_file);
        AddressDatabase::setDefaultFileName(QString());
        QCOMPARE(AddressDatabase().fileName(), QStringLiteral("address.mdb"));
    }

    void missingFileIsCreatedWithItsFourTables() {
        FILE_ONLY();
        AddressDatabase db(m_file);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QVERIFY(QFile::exists(m_file));
        QList<NodeRecord> nodes;
        QVERIFY(db.listNodes(nodes));
        QVERIFY(nodes.isEmpty());
        for (GroupTable t : {GroupTable::Workgroup, GroupTable::Location, GroupTable::Subnet}) {
            QStringList names;
            QVERIFY(db.listGroups(t, names));
            QVERIFY(names.isEmpty());
        }
        // Table names are the same table in either letter case.
        QVERIFY(rawSql(m_file, {QStringLiteral("INSERT INTO Node (MAC) VALUES ('x')"),
                                QStringLiteral("INSERT INTO WorkgroupTree VALUES ('w')")}));
        QCOMPARE(macsIn(m_file), QStringList{QStringLiteral("x")});
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), QStringList{QStringLiteral("w")});
    }

    // A book of an earlier version, without the sort indexes, gains them
    // when opened for writing; opened for reading it stays as it was.
    void olderBookGainsIndexesOnlyWhenWritten_data() {
        QTest::addColumn<bool>("writing");
        QTest::newRow("opened for reading") << false;
        QTest::newRow("opened for writing") << true;
    }

    void olderBookGainsIndexesOnlyWhenWritten() {
        QFETCH(bool, writing);
        const QStringList added = {QStringLiteral("node_date_bytes"),
                                   QStringLiteral("node_type_bytes"),
                                   QStringLiteral("node_description_bytes")};
        {
            AddressDatabase db(m_file);
            QVERIFY2(db.open(), qPrintable(db.lastError()));
            QVERIFY(db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "ONE")));
        }
        // Whether every index of `added` is in the book.
        const auto indexed = [&]() {
            if (m_server) {
                for (const QString& name : added)
                    if (!m_book->sql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM "
                                                    "pg_indexes WHERE indexname = '%1') THEN "
                                                    "RAISE EXCEPTION 'missing'; END IF; END $$")
                                         .arg(name)))
                        return false;
                return true;
            }
            QStringList present;
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                            QStringLiteral("index-check"));
                db.setDatabaseName(m_file);
                QSqlQuery q(db);
                if (db.open() &&
                    q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'")))
                    while (q.next())
                        present << q.value(0).toString();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("index-check"));
            for (const QString& name : added)
                if (!present.contains(name))
                    return false;
            return true;
        };
        QVERIFY(indexed());
        for (const QString& name : added) {
            const QString drop = QStringLiteral("DROP INDEX %1").arg(name);
            QVERIFY(m_server ? m_book->sql(drop) : rawSql(m_file, {drop}));
        }
        QVERIFY(!indexed());
        {
            AddressDatabase db(m_file);
            QVERIFY2(writing ? db.open() : db.openForReading(), qPrintable(db.lastError()));
            QList<NodeRecord> nodes;
            QVERIFY(db.listNodes(nodes));
            QCOMPARE(nodes.size(), 1);
        }
        QCOMPARE(indexed(), writing);
    }

    // What the operator is told when the file cannot be used. A file that is
    // not an SQLite database is someone else's: it is left byte for byte as it
    // was, and nothing is made beside it.
    void openFailures_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("inMissingFolder");
        QByteArray jet("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        jet += QByteArray(4076, '\x5a');
        QTest::newRow("a Jet database") << jet << false;
        QTest::newRow("not a database")
            << QByteArray("Standard Jet DB, not SQLite") + QByteArray(2000, 'x') << false;
        QTest::newRow("a text file")
            << QByteArray("MAC;IP;NAME\n00:11:22:33:44:55;10.0.0.1;PC\n") << false;
        QTest::newRow("folder does not exist") << QByteArray() << true;
    }

    void openFailures() {
        FILE_ONLY();
        QFETCH(QByteArray, content);
        QFETCH(bool, inMissingFolder);
        QString file = m_file;
        if (inMissingFolder) {
            file = m_dir->filePath(QStringLiteral("no/such/folder/address.mdb"));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        AddressDatabase db(file);
        QVERIFY(!db.open());
        QVERIFY(!db.isOpen());
        QVERIFY(!db.lastError().isEmpty());
        QCOMPARE(db.lastFailure(), AddressDatabase::Failure::Open);
        QList<NodeRecord> nodes;
        QVERIFY(!db.listNodes(nodes));
        QVERIFY(!db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
        QVERIFY(!db.clearAll());
        if (!inMissingFolder) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
        QCOMPARE(
            QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            inMissingFolder ? QStringList() : words({"address.mdb"}));
    }

    // Files that cannot be used as usual: one in a folder the user may not
    // write to (WAL needs its side files there) is read, read-only; a damaged
    // one is not switched to WAL, which would rewrite its header.
    void unwritableFolderOpensReadOnly() {
        FILE_ONLY();
        {
            AddressDatabase db(m_file);
            QVERIFY2(db.open(), qPrintable(db.lastError()));
            QVERIFY(db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
        }
        QVERIFY(QFile::exists(m_file));
        QVERIFY(!QFile::exists(m_file + QStringLiteral("-shm")));
        const QByteArray dir = QFile::encodeName(m_dir->path());
        QCOMPARE(::chmod(dir.constData(), 0555), 0);
        // Root may write anywhere: the check runs as nobody in a child then.
        const int failedStep = asUnprivileged([this]() -> int {
            AddressDatabase db(m_file);
            if (!db.open())
                return 1;
            if (!db.isReadOnly())
                return 2;
            QList<NodeRecord> nodes;
            if (!db.listNodes(nodes) || nodes.size() != 1 || nodes[0].name != QLatin1String("A"))
                return 3;
            if (db.addNode(node("00:00:00:00:00:02", "10.0.0.2", "B")))
                return 4;
            AddressDatabase missing(m_dir->filePath(QStringLiteral("other.mdb")));
            return missing.open() ? 5 : 0;
        });
        ::chmod(dir.constData(), 0700);
        QCOMPARE(failedStep, 0);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), words({"address.mdb"}));
    }

    void damagedFileKeepsItsMode() {
        FILE_ONLY();
        QStringList fill{QStringLiteral("CREATE TABLE node (MAC TEXT UNIQUE, IP TEXT, IPv6 TEXT, "
                                        "NAME TEXT, WORKGROUP TEXT, DOMAINNAME TEXT, DATE TEXT, "
                                        "DESCRIPTION TEXT, LOCATION TEXT, SUBNET TEXT, TYPE TEXT)"),
                         QStringLiteral("CREATE TABLE workgrouptree (WORKGROUP TEXT)"),
                         QStringLiteral("CREATE TABLE locationtree (LOCATION TEXT)"),
                         QStringLiteral("CREATE TABLE subnettree (SUBNET TEXT)")};
        for (int i = 0; i < 400; ++i)
            fill << QStringLiteral(
                        "INSERT INTO node VALUES ('m%1','','','%2','','','','','','','')")
                        .arg(i)
                        .arg(QString(200, QLatin1Char('n')));
        QVERIFY(rawSql(m_file, fill));
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        QCOMPARE(bytes.mid(18, 2), QByteArray("\x01\x01", 2)); // rollback journal
        // Garbage over the pages of the node table's last rows.
        const qsizetype at = bytes.size() - 3 * 4096;
        bytes.replace(at, 2 * 4096, QByteArray(2 * 4096, '\x5a'));
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), bytes.size());
        f.close();

        AddressDatabase db(m_file);
        db.open();
        db.close();
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    // Every connection keeps the file in WAL mode: readers do not wait for a
    // writer, and the mode stays with the file.
    void fileIsInWalMode() {
        FILE_ONLY();
        AddressDatabase db(m_file);
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QVERIFY(db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
        QString mode;
        {
            QSqlDatabase raw =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("mode-check"));
            raw.setDatabaseName(m_file);
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
            mode = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("mode-check"));
        QCOMPARE(mode, QStringLiteral("wal"));
    }

    // A writer that finds another one at work waits for it (the busy
    // timeout) instead of failing.
    void writerWaitsForAnotherWriter() {
        FILE_ONLY();
        store(m_file, {});
        QSemaphore locked;
        QSemaphore release;
        bool holderOk = false;
        QThread* holder = QThread::create([&] {
            {
                QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                             QStringLiteral("lock-holder"));
                raw.setDatabaseName(m_file);
                holderOk = raw.open();
                QSqlQuery q(raw);
                holderOk = holderOk && q.exec(QStringLiteral("BEGIN IMMEDIATE")) &&
                           q.exec(QStringLiteral("INSERT INTO node (MAC) VALUES ('held')"));
                locked.release();
                release.tryAcquire(1, 5000);
                QThread::msleep(300); // still holding when the other writer starts
                holderOk = holderOk && q.exec(QStringLiteral("COMMIT"));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("lock-holder"));
        });
        holder->start();
        QVERIFY(locked.tryAcquire(1, 5000));
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        release.release();
        const bool added = db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "WAITED"));
        const QString why = db.lastError();
        holder->wait();
        delete holder;
        QVERIFY(holderOk);
        QVERIFY2(added, qPrintable(why));
        QCOMPARE(macsIn(m_file), words({"held", "00:00:00:00:00:01"}));
    }

    // Two connections on two threads write at once: every node and every
    // group name arrives, each name once.
    void concurrentWritersLoseNothing() {
        store(m_file, {});
        constexpr int perWriter = 60;
        std::atomic<int> failures{0};
        QString firstFailure;
        std::atomic<bool> go{false};
        const auto writer = [&](int id) {
            return QThread::create([&, id] {
                AddressDatabase db(m_file);
                if (!db.open()) {
                    ++failures;
                    return;
                }
                while (!go.load())
                    QThread::yieldCurrentThread();
                for (int i = 0; i < perWriter; ++i) {
                    const QByteArray mac = QStringLiteral("0%1:00:00:00:00:%2")
                                               .arg(id)
                                               .arg(i, 2, 16, QLatin1Char('0'))
                                               .toLatin1();
                    // Shared workgroup and location names, a range of each writer's own.
                    const QByteArray wg = "WG" + QByteArray::number(i % 5);
                    const QByteArray ip =
                        QByteArray::number(10 + id) + ".0.0." + QByteArray::number(i);
                    bool ok = db.addNode(
                        node(mac.constData(), ip.constData(), "N", wg.constData(), "Shared"));
                    ok = ok && db.addGroupIfAbsent(GroupTable::Location,
                                                   QStringLiteral("L%1").arg(i % 7));
                    if (i % 10 == 9) {
                        NodeRecord n;
                        ok = ok && db.findNode(QString::fromLatin1(mac), n) ==
                                       AddressDatabase::Outcome::Done;
                        n.name = QStringLiteral("EDITED");
                        ok = ok && db.updateNode(n) == AddressDatabase::Outcome::Done;
                    }
                    if (!ok && failures.fetch_add(1) == 0)
                        firstFailure = db.lastError();
                }
            });
        };
        std::unique_ptr<QThread> a(writer(1));
        std::unique_ptr<QThread> b(writer(2));
        a->start();
        b->start();
        go = true;
        a->wait();
        b->wait();
        QVERIFY2(failures == 0, qPrintable(firstFailure));
        const QList<NodeRecord> nodes = nodesIn(m_file);
        QCOMPARE(nodes.size(), 2 * perWriter);
        int edited = 0;
        for (const NodeRecord& n : nodes)
            edited += n.name == QLatin1String("EDITED") ? 1 : 0;
        QCOMPARE(edited, 2 * (perWriter / 10));
        QStringList wgs = groupsIn(m_file, GroupTable::Workgroup);
        wgs.sort();
        QCOMPARE(wgs, words({"WG0", "WG1", "WG2", "WG3", "WG4"}));
        QStringList locations = groupsIn(m_file, GroupTable::Location);
        locations.sort();
        QCOMPARE(locations, words({"L0", "L1", "L2", "L3", "L4", "L5", "L6", "Shared"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Subnet).size(), 2);
    }

    // Failures to set up a statement carry their own texts for the operator.
    void setupFailures_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        QTest::newRow("no open connection") << false << int(AddressDatabase::Failure::Command)
                                            << "Can't create an instance of Command";
        QTest::newRow("the file's node table lacks a column")
            << true << int(AddressDatabase::Failure::Recordset)
            << "Can't create an instance of Recordset";
    }

    void setupFailures() {
        FILE_ONLY();
        QFETCH(bool, open);
        QFETCH(int, failure);
        QFETCH(QString, text);
        // Made by another tool: no TYPE column.
        QVERIFY(rawSql(m_file, {QStringLiteral("CREATE TABLE node (MAC TEXT UNIQUE, IP TEXT, "
                                               "IPv6 TEXT, NAME TEXT, WORKGROUP TEXT, "
                                               "DOMAINNAME TEXT, DATE TEXT, DESCRIPTION TEXT, "
                                               "LOCATION TEXT, SUBNET TEXT)"),
                                QStringLiteral("INSERT INTO node (MAC) VALUES ('m1')")}));
        AddressDatabase db(m_file);
        if (open)
            QVERIFY2(db.open(), qPrintable(db.lastError()));
        QList<NodeRecord> nodes;
        QVERIFY(!db.listNodes(nodes));
        QVERIFY(nodes.isEmpty());
        QCOMPARE(int(db.lastFailure()), failure);
        QCOMPARE(db.lastError(), text);
        NodeRecord found;
        QCOMPARE(db.findNode(QStringLiteral("m1"), found), AddressDatabase::Outcome::Failed);
        QCOMPARE(db.lastError(), text);
        QVERIFY(!db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
        QCOMPARE(db.lastError(), text);
        // What works without the missing column still works.
        if (open)
            QCOMPARE(db.deleteNode(QStringLiteral("m1")), AddressDatabase::Outcome::Done);
    }

    // Equal stamps mean nothing was written in between, by anyone.
    void changeStamp_data() {
        QTest::addColumn<QString>("between");
        QTest::addColumn<bool>("changed");
        QTest::newRow("nothing") << "nothing" << false;
        QTest::newRow("a read here") << "own read" << false;
        QTest::newRow("a read elsewhere") << "other read" << false;
        QTest::newRow("an add here") << "own add" << true;
        QTest::newRow("an edit here") << "own edit" << true;
        QTest::newRow("an add elsewhere") << "other add" << true;
        QTest::newRow("a group name elsewhere") << "other group" << true;
        QTest::newRow("opened anew") << "reopen" << true;
    }

    void changeStamp() {
        QFETCH(QString, between);
        QFETCH(bool, changed);
        store(m_file, {node("00:00:00:00:00:01", "10.0.0.1", "A")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        const auto before = db.changeStamp();
        QVERIFY(before);
        AddressDatabase other(m_file);
        QVERIFY(other.open());
        QList<NodeRecord> all;
        NodeRecord n = node("00:00:00:00:00:01", "10.0.0.9", "B");
        if (between == QLatin1String("own read"))
            QVERIFY(db.listNodes(all));
        else if (between == QLatin1String("other read"))
            QVERIFY(other.listNodes(all));
        else if (between == QLatin1String("own add"))
            QVERIFY(db.addNode(node("00:00:00:00:00:02", "10.0.0.2", "C")));
        else if (between == QLatin1String("own edit"))
            QCOMPARE(db.updateNode(n), AddressDatabase::Outcome::Done);
        else if (between == QLatin1String("other add"))
            QVERIFY(other.addNode(node("00:00:00:00:00:02", "10.0.0.2", "C")));
        else if (between == QLatin1String("other group"))
            QVERIFY(other.addGroupIfAbsent(GroupTable::Subnet, QStringLiteral("x")));
        else if (between == QLatin1String("reopen"))
            QVERIFY(db.open());
        const auto after = db.changeStamp();
        QVERIFY(after);
        QCOMPARE(*after != *before, changed);
        QCOMPARE(db.changeStamp(), after);
    }

    void nodesComeBackInTheOrderAdded() {
        const QList<NodeRecord> nodes = {node("00:00:00:00:00:03", "10.0.0.3", "C"),
                                         node("00:00:00:00:00:01", "10.0.0.1", "A"),
                                         node("00:00:00:00:00:02", "10.0.0.2", "B")};
        store(m_file, nodes);
        QCOMPARE(nodesIn(m_file), nodes);
    }

    void addingANodeAddsItsGroupNames() {
        store(m_file, {node("aa:00:00:00:00:01", "192.168.100.27", "PC1", "OFFICE", "Floor 1")});
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"OFFICE"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Location), words({"Floor 1"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Subnet), words({"192.168.100.0"}));
        // The same names again change nothing; another letter case is another name.
        store(m_file, {node("aa:00:00:00:00:02", "192.168.100.28", "PC2", "OFFICE", "floor 1")});
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"OFFICE"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Location), words({"Floor 1", "floor 1"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Subnet), words({"192.168.100.0"}));
    }

    // The MAC is the node's key: a second row for it is refused, whatever the
    // letter case, and the refused add leaves every table as it was.
    void duplicateMac_data() {
        QTest::addColumn<QString>("second");
        QTest::newRow("same text") << "00:11:22:aa:bb:cc";
        QTest::newRow("other letter case") << "00:11:22:AA:BB:CC";
    }

    void duplicateMac() {
        QFETCH(QString, second);
        store(m_file, {node("00:11:22:aa:bb:cc", "10.1.1.1", "FIRST", "WG1", "L1")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        NodeRecord dup = node("", "10.2.2.2", "SECOND", "WG2", "L2");
        dup.mac = second;
        QVERIFY(!db.addNode(dup));
        QVERIFY(!db.lastError().isEmpty());
        QCOMPARE(nodesIn(m_file).size(), 1);
        QCOMPARE(nodesIn(m_file).first().name, QStringLiteral("FIRST"));
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"WG1"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Location), words({"L1"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Subnet), words({"10.1.1.0"}));
    }

    void emptyGroupNamesAreNames() {
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QVERIFY(db.addGroupIfAbsent(GroupTable::Location, QString()));
        QVERIFY(db.addGroupIfAbsent(GroupTable::Location, QStringLiteral("")));
        QVERIFY(db.addGroupIfAbsent(GroupTable::Location, QStringLiteral(" x ")));
        QCOMPARE(groupsIn(m_file, GroupTable::Location), words({"", " x "}));
    }

    // Each kind of group name has a table and column of its own, which other
    // tools write by name.
    void groupTables_data() {
        QTest::addColumn<GroupTable>("table");
        QTest::addColumn<QString>("tableName");
        QTest::addColumn<QString>("columnName");
        QTest::newRow("workgroup") << GroupTable::Workgroup << QStringLiteral("workgrouptree")
                                   << QStringLiteral("WORKGROUP");
        QTest::newRow("location") << GroupTable::Location << QStringLiteral("locationtree")
                                  << QStringLiteral("LOCATION");
        QTest::newRow("subnet") << GroupTable::Subnet << QStringLiteral("subnettree")
                                << QStringLiteral("SUBNET");
    }

    void groupTables() {
        QFETCH(GroupTable, table);
        QFETCH(QString, tableName);
        QFETCH(QString, columnName);
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QVERIFY(db.addGroupIfAbsent(table, QStringLiteral("mine")));
        for (GroupTable t : {GroupTable::Workgroup, GroupTable::Location, GroupTable::Subnet})
            QCOMPARE(groupsIn(m_file, t), t == table ? words({"mine"}) : QStringList());
        const QString insert =
            QStringLiteral("INSERT INTO %1 (%2) VALUES ('theirs')").arg(tableName, columnName);
        QVERIFY(m_server ? m_book->sql(insert) : rawSql(m_file, {insert}));
        QCOMPARE(groupsIn(m_file, table), words({"mine", "theirs"}));
        QCOMPARE(db.deleteGroup(table, QStringLiteral("theirs")), AddressDatabase::Outcome::Done);
        QCOMPARE(groupsIn(m_file, table), words({"mine"}));
    }

    // Names are data, never SQL.
    void quotesAndLineBreaksAreStoredAsTyped() {
        NodeRecord n = node("00:00:00:00:00:09", "1.2.3.4", "O'Brien\"; DROP TABLE node; --");
        n.description = QStringLiteral("two\nlines");
        store(m_file, {n});
        QCOMPARE(nodesIn(m_file), QList<NodeRecord>{n});
    }

    void findIsExact() {
        store(m_file, {node("00:0a:00:00:00:01", "10.0.0.1", "A")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        NodeRecord found;
        QCOMPARE(db.findNode(QStringLiteral("00:0a:00:00:00:01"), found),
                 AddressDatabase::Outcome::Done);
        QCOMPARE(found.name, QStringLiteral("A"));
        QCOMPARE(db.findNode(QStringLiteral("00:0A:00:00:00:01"), found),
                 AddressDatabase::Outcome::NotFound);
        QCOMPARE(db.findNode(QString(), found), AddressDatabase::Outcome::NotFound);
    }

    void updateChangesOnlyTheEditableColumns() {
        const NodeRecord before = node("00:00:00:00:00:01", "10.0.0.1", "OLD", "WG", "Lab");
        const NodeRecord other = node("00:00:00:00:00:02", "10.0.0.2", "OTHER");
        store(m_file, {before, other});
        NodeRecord edited = before;
        edited.ip = QStringLiteral("not an address");
        edited.name = QStringLiteral("NEW");
        edited.workgroup = QStringLiteral("NEWWG");
        edited.date = QStringLiteral("02 Feb 2021, 11:12:13");
        edited.description = QStringLiteral("changed");
        edited.subnet = QStringLiteral("anything");
        edited.location = QStringLiteral("NEWLOC");
        edited.ipv6 = QStringLiteral("fe80::1");
        edited.domainName = QStringLiteral("ignored");
        edited.type = QStringLiteral("ignored");
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QCOMPARE(db.updateNode(edited), AddressDatabase::Outcome::Done);
        NodeRecord expected = edited;
        expected.domainName = before.domainName;
        expected.type = before.type;
        QCOMPARE(nodesIn(m_file), (QList<NodeRecord>{expected, other}));
        // Group tables are left alone by an edit.
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"WG"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Location), words({"Lab"}));
    }

    // A key that is not (or no longer) stored changes nothing.
    void missingKeysChangeNothing() {
        const QList<NodeRecord> nodes = {node("00:00:00:00:00:01", "10.0.0.1", "A"),
                                         node("00:00:00:00:00:02", "10.0.0.2", "B")};
        store(m_file, nodes);
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        NodeRecord ghost = node("00:00:00:00:00:99", "10.9.9.9", "GHOST");
        QCOMPARE(db.updateNode(ghost), AddressDatabase::Outcome::NotFound);
        QCOMPARE(db.deleteNode(ghost.mac), AddressDatabase::Outcome::NotFound);
        QCOMPARE(db.deleteGroup(GroupTable::Workgroup, QStringLiteral("wg")),
                 AddressDatabase::Outcome::NotFound);
        QCOMPARE(nodesIn(m_file), nodes);
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"WG"}));
    }

    void deleteRemovesOneRow() {
        store(m_file, {node("00:00:00:00:00:01", "10.0.0.1", "A"),
                       node("00:00:00:00:00:02", "10.0.0.2", "B"),
                       node("00:00:00:00:00:03", "10.0.0.3", "C")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QCOMPARE(db.deleteNode(QStringLiteral("00:00:00:00:00:02")),
                 AddressDatabase::Outcome::Done);
        QCOMPARE(macsIn(m_file), words({"00:00:00:00:00:01", "00:00:00:00:00:03"}));
        QVERIFY(db.addGroupIfAbsent(GroupTable::Workgroup, QStringLiteral("X")));
        QCOMPARE(db.deleteGroup(GroupTable::Workgroup, QStringLiteral("WG")),
                 AddressDatabase::Outcome::Done);
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"X"}));
        // Nodes that carry a deleted group name keep it.
        QCOMPARE(nodesIn(m_file).first().workgroup, QStringLiteral("WG"));
    }

    void clearAllEmptiesEveryTable() {
        store(m_file, {node("00:00:00:00:00:01", "10.0.0.1", "A")}, {QStringLiteral("EXTRA")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QVERIFY(db.clearAll());
        QVERIFY(nodesIn(m_file).isEmpty());
        for (GroupTable t : {GroupTable::Workgroup, GroupTable::Location, GroupTable::Subnet})
            QVERIFY(groupsIn(m_file, t).isEmpty());
    }

    // Files written by other tools may hold NULLs; a NULL reads as empty text
    // and the rows after it are listed too.
    void nullsReadAsEmptyText() {
        FILE_ONLY();
        QVERIFY(rawSql(
            m_file,
            {QStringLiteral("CREATE TABLE node (MAC TEXT UNIQUE, IP TEXT, IPv6 TEXT, NAME TEXT, "
                            "WORKGROUP TEXT, DOMAINNAME TEXT, DATE TEXT, DESCRIPTION TEXT, "
                            "LOCATION TEXT, SUBNET TEXT, TYPE TEXT)"),
             QStringLiteral("INSERT INTO node (MAC, IP, NAME) VALUES ('m1', '1.1.1.1', 'ONE')"),
             QStringLiteral("INSERT INTO node (MAC, IP, NAME, DOMAINNAME) VALUES "
                            "('m2', '2.2.2.2', 'TWO', NULL)"),
             QStringLiteral(
                 "INSERT INTO node (MAC, IP, NAME) VALUES ('m3', '3.3.3.3', 'THREE')")}));
        const QList<NodeRecord> nodes = nodesIn(m_file);
        QCOMPARE(nodes.size(), 3);
        QCOMPARE(nodes[1].name, QStringLiteral("TWO"));
        QCOMPARE(nodes[1].domainName, QString());
        // The missing group tables were added beside the existing node table.
        QVERIFY(groupsIn(m_file, GroupTable::Subnet).isEmpty());
    }

    void twoConnectionsSeeEachOthersChanges() {
        AddressDatabase a(m_file);
        AddressDatabase b(m_file);
        QVERIFY(a.open());
        QVERIFY(b.open());
        QVERIFY(a.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
        QList<NodeRecord> seen;
        QVERIFY(b.listNodes(seen));
        QCOMPARE(seen.size(), 1);
        QCOMPARE(b.deleteNode(QStringLiteral("00:00:00:00:00:01")), AddressDatabase::Outcome::Done);
        seen.clear();
        QVERIFY(a.listNodes(seen));
        QVERIFY(seen.isEmpty());
    }

    void namesByLowerCaseMac() {
        store(m_file, {node("00:AA:00:00:00:01", "10.0.0.1", "UPPER"),
                       node("00:bb:00:00:00:02", "10.0.0.2", "lower")});
        AddressDatabase db(m_file);
        QVERIFY(db.open());
        QHash<QString, QString> names;
        QVERIFY(db.loadNames(names));
        QCOMPARE(names.value(QStringLiteral("00:aa:00:00:00:01")), QStringLiteral("UPPER"));
        QCOMPARE(names.value(QStringLiteral("00:bb:00:00:00:02")), QStringLiteral("lower"));
        QCOMPARE(names.size(), 2);
    }

    // A PostgreSQL book that cannot be opened says why; a password the URL
    // does not give is asked for once and then kept.
    void serverOpenFailures_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("text");
        QTest::newRow("not a URL of a database")
            << "postgresql://qarsilo@/?host=/x"
            << "postgresql://user[:password]@host[:port]/dbname";
        QTest::newRow("no such database") << "postgresql://qarsilo@/no_such_book?host=HOST"
                                          << "does not exist";
        QTest::newRow("no such socket folder")
            << "postgresql://qarsilo@%2Fno%2Fsuch%2Ffolder:5432/db"
            << "/no/such/folder";
    }

    void serverOpenFailures() {
        QFETCH(QString, url);
        QFETCH(QString, text);
        if (!m_server)
            QSKIP("about PostgreSQL books");
        AddressDatabase db(url.replace(QStringLiteral("HOST"),
                                       testServerUrl().section(QStringLiteral("host="), 1)));
        QVERIFY(!db.open());
        QCOMPARE(db.lastFailure(), AddressDatabase::Failure::Open);
        QVERIFY2(db.lastError().contains(text), qPrintable(db.lastError()));
        QVERIFY(!db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
    }

    void serverPassword() {
        if (!m_server)
            QSKIP("about PostgreSQL books");
        QString url = m_file;
        url.replace(QStringLiteral("//qarsilo@"), QStringLiteral("//pwuser@"));
        QStringList asked;
        QString answer;
        AddressDatabase::setPasswordPrompt([&](const QString& location, QString& password) {
            asked << location;
            password = answer;
            return !answer.isEmpty();
        });
        {
            AddressDatabase cancelled(url);
            QVERIFY(!cancelled.open());
            QVERIFY2(cancelled.lastError().contains(QLatin1String("password")),
                     qPrintable(cancelled.lastError()));
            answer = QStringLiteral("secret-pw");
            AddressDatabase db(url);
            QVERIFY2(db.open(), qPrintable(db.lastError()));
            QVERIFY(db.addNode(node("00:00:00:00:00:01", "10.0.0.1", "A")));
            AddressDatabase again(url); // the typed password is kept
            QVERIFY2(again.open(), qPrintable(again.lastError()));
        }
        AddressDatabase::setPasswordPrompt({});
        QCOMPARE(asked, QStringList(2, url));
        // A password in the URL is never shown.
        QString withPassword = url;
        withPassword.replace(QStringLiteral("//pwuser@"), QStringLiteral("//pwuser:secret-pw@"));
        QCOMPARE(AddressDatabase::displayLocation(withPassword), url);
        QCOMPARE(AddressDatabase::displayLocation(url + QStringLiteral("&password=x&sslmode=off")),
                 url + QStringLiteral("&sslmode=off"));
        AddressDatabase inUrl(withPassword);
        QVERIFY2(inUrl.open(), qPrintable(inUrl.lastError()));
        QCOMPARE(macsIn(withPassword), words({"00:00:00:00:00:01"}));
    }

    void closedConnectionFailsCleanly() {
        AddressDatabase db(m_file);
        QList<NodeRecord> nodes;
        QVERIFY(!db.listNodes(nodes));
        QCOMPARE(db.lastFailure(), AddressDatabase::Failure::Command);
        QVERIFY(!db.changeStamp());
        QVERIFY(!db.addNode(node("00:00:00:00:00:01", "1.1.1.1", "A")));
        NodeRecord n;
        QCOMPARE(db.findNode(QStringLiteral("x"), n), AddressDatabase::Outcome::Failed);
        QVERIFY(!db.clearAll());
        QVERIFY(!QFile::exists(m_file));
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ScratchServerBook> m_book;
    QString m_file;
    bool m_server = false;
};

QTEST_GUILESS_MAIN(TestAddressDatabase)
#include "tst_address_database.moc"
