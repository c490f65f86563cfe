#include "core/addressbook/address_database.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include "core/lists/report_compare.h"

#include <unistd.h>

#include <algorithm>

#include <optional>
#include <span>

namespace qarsilo {

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
const QString kServerDriver = QStringLiteral("QPSQL");
// How long a writer waits on the server for another writer's transaction. Longer
// than on a file: a large save over the network takes longer to commit.
constexpr int kServerLockTimeoutMs = 30000;
const QString kStandardFileName = QStringLiteral("address.mdb");
QString g_defaultFileName; // empty: kStandardFileName
QAtomicInt g_nextConnection;
QAtomicInteger<quint64> g_nextSerial;

// The four tables. Every column is text and never NULL; MAC is unique without
// regard to letter case (it is one address however it is written), group
// names are unique exactly as written.
struct TableSchema {
    const char* name;
    const char* create;
};
constexpr TableSchema kTables[] = {
    {"node", "CREATE TABLE node ("
             "MAC TEXT NOT NULL DEFAULT '' COLLATE NOCASE UNIQUE, "
             "IP TEXT NOT NULL DEFAULT '', IPv6 TEXT NOT NULL DEFAULT '', "
             "NAME TEXT NOT NULL DEFAULT '', WORKGROUP TEXT NOT NULL DEFAULT '', "
             "DOMAINNAME TEXT NOT NULL DEFAULT '', DATE TEXT NOT NULL DEFAULT '', "
             "DESCRIPTION TEXT NOT NULL DEFAULT '', LOCATION TEXT NOT NULL DEFAULT '', "
             "SUBNET TEXT NOT NULL DEFAULT '', TYPE TEXT NOT NULL DEFAULT '')"},
    {"workgrouptree", "CREATE TABLE workgrouptree (WORKGROUP TEXT NOT NULL DEFAULT '' UNIQUE)"},
    {"locationtree", "CREATE TABLE locationtree (LOCATION TEXT NOT NULL DEFAULT '' UNIQUE)"},
    {"subnettree", "CREATE TABLE subnettree (SUBNET TEXT NOT NULL DEFAULT '' UNIQUE)"},
};

constexpr const char* kMacIndex =
    "CREATE INDEX IF NOT EXISTS node_mac_exact ON node (MAC COLLATE BINARY)";

// The same tables on PostgreSQL. A rowid column keeps the order rows were added
// in (SQLite has one of its own), so every query reads alike on both. The
// change counter row is raised by every write transaction of this program.
struct ServerTable {
    const char* name;
    QList<const char*> create;
};
const ServerTable kServerTables[] = {
    {"node",
     {"CREATE TABLE node (rowid BIGSERIAL PRIMARY KEY, "
      "MAC TEXT NOT NULL DEFAULT '', "
      "IP TEXT NOT NULL DEFAULT '', IPv6 TEXT NOT NULL DEFAULT '', "
      "NAME TEXT NOT NULL DEFAULT '', WORKGROUP TEXT NOT NULL DEFAULT '', "
      "DOMAINNAME TEXT NOT NULL DEFAULT '', DATE TEXT NOT NULL DEFAULT '', "
      "DESCRIPTION TEXT NOT NULL DEFAULT '', LOCATION TEXT NOT NULL DEFAULT '', "
      "SUBNET TEXT NOT NULL DEFAULT '', TYPE TEXT NOT NULL DEFAULT '')",
      "CREATE UNIQUE INDEX node_mac_nocase ON node (lower(MAC))",
      "CREATE INDEX node_mac_exact ON node (MAC)"}},
    {"workgrouptree",
     {"CREATE TABLE workgrouptree (rowid BIGSERIAL PRIMARY KEY, "
      "WORKGROUP TEXT NOT NULL DEFAULT '' UNIQUE)"}},
    {"locationtree",
     {"CREATE TABLE locationtree (rowid BIGSERIAL PRIMARY KEY, "
      "LOCATION TEXT NOT NULL DEFAULT '' UNIQUE)"}},
    {"subnettree",
     {"CREATE TABLE subnettree (rowid BIGSERIAL PRIMARY KEY, "
      "SUBNET TEXT NOT NULL DEFAULT '' UNIQUE)"}},
    {"changecount",
     {"CREATE TABLE changecount (N BIGINT NOT NULL)", "INSERT INTO changecount VALUES (0)"}},
};

// Every statement that writes a table of the book raises the change counter,
// except in this program's own write transactions, which raise it once at
// their commit and say so in a setting of the transaction (see begin()).
constexpr const char* kCountingFunction =
    "CREATE OR REPLACE FUNCTION qarsilo_count_change() RETURNS trigger LANGUAGE plpgsql AS $$ "
    "BEGIN "
    "IF coalesce(current_setting('qarsilo.counted', true), '') <> 'on' THEN "
    "UPDATE changecount SET N = N + 1; "
    "END IF; "
    "RETURN NULL; "
    "END $$";
// The tables whose writes are counted.
constexpr const char* kCountedTables[] = {"node", "workgrouptree", "locationtree", "subnettree"};

// The parts of a postgresql:// URL. A host that begins with "/" is the folder
// of the server's Unix socket.
struct ServerUrl {
    QString user, password, host, database, options;
    int port = -1;
};

bool parseServerUrl(const QString& url, ServerUrl& out) {
    static const QRegularExpression form(
        QStringLiteral("^postgres(?:ql)?://(?:([^@/?]*)@)?([^/?]*)(?:/([^?]*))?(?:\\?(.*))?$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(url);
    if (!m.hasMatch())
        return false;
    const auto decode = [](const QString& t) { return QUrl::fromPercentEncoding(t.toUtf8()); };
    const QString userInfo = m.captured(1);
    const qsizetype colon = userInfo.indexOf(QLatin1Char(':'));
    out.user = decode(colon < 0 ? userInfo : userInfo.left(colon));
    out.password = colon < 0 ? QString() : decode(userInfo.mid(colon + 1));
    QString hostPort = m.captured(2);
    static const QRegularExpression portAtEnd(QStringLiteral(":(\\d+)$"));
    if (const QRegularExpressionMatch p = portAtEnd.match(hostPort); p.hasMatch()) {
        out.port = p.captured(1).toInt();
        hostPort.chop(p.capturedLength(0));
    }
    if (hostPort.startsWith(QLatin1Char('[')) && hostPort.endsWith(QLatin1Char(']')))
        hostPort = hostPort.mid(1, hostPort.size() - 2);
    out.host = decode(hostPort);
    out.database = decode(m.captured(3));
    QStringList options;
    for (const QString& pair : m.captured(4).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = decode(pair.left(eq));
        const QString value = eq < 0 ? QString() : decode(pair.mid(eq + 1));
        if (key == QLatin1String("host"))
            out.host = value;
        else if (key == QLatin1String("port"))
            out.port = value.toInt();
        else if (key == QLatin1String("user"))
            out.user = value;
        else if (key == QLatin1String("password"))
            out.password = value;
        else if (key == QLatin1String("dbname"))
            out.database = value;
        else if (!key.isEmpty() && !value.contains(QLatin1Char(';')))
            options << key + QLatin1Char('=') + value;
    }
    out.options = options.join(QLatin1Char(';'));
    return !out.database.isEmpty();
}

// The server asks for a password that was not given.
bool wantsPassword(const QString& error) {
    return error.contains(QLatin1String("no password supplied")) ||
           error.contains(QLatin1String("password authentication failed"));
}

struct PasswordState {
    QMutex lock;
    AddressDatabase::PasswordPrompt prompt;
    QHash<QString, QString> typed; // by location without password
};

PasswordState& passwords() {
    static PasswordState state;
    return state;
}

// Columns by name, never by position: a file made by another tool may order them
// differently.
const QString kSelectNodes = QStringLiteral(
    "SELECT MAC, IP, IPv6, NAME, WORKGROUP, DOMAINNAME, DATE, DESCRIPTION, LOCATION, SUBNET, TYPE "
    "FROM node ORDER BY rowid");

constexpr int kNodeColumns = 11;

QString text(const QSqlQuery& q, int column) {
    // A NULL is an unknown value: shown empty rather than ending the listing.
    return q.value(column).toString();
}

// The node columns of the current row, in NodeRecord::texts() order.
QStringList nodeTexts(const QSqlQuery& q) {
    QStringList row;
    row.reserve(kNodeColumns);
    for (int c = 0; c < kNodeColumns; ++c)
        row.append(text(q, c));
    return row;
}

const QString kCommandText = QStringLiteral("Can't create an instance of Command");
const QString kRecordsetText = QStringLiteral("Can't create an instance of Recordset");

QString describe(const QSqlError& e) {
    QString t = e.databaseText().trimmed();
    if (t.isEmpty())
        t = e.text().trimmed();
    return t;
}

} // namespace

void AddressDatabase::setPasswordPrompt(PasswordPrompt prompt) {
    PasswordState& p = passwords();
    const QMutexLocker locked(&p.lock);
    p.prompt = std::move(prompt);
}

bool AddressDatabase::isServerLocation(const QString& location) {
    return location.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           location.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

QString AddressDatabase::displayLocation(const QString& location) {
    if (!isServerLocation(location))
        return QFileInfo(location).absoluteFilePath();
    static const QRegularExpression userPassword(QStringLiteral("^([a-z]+://[^:@/?]*):[^@/?]*@"),
                                                 QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression queryPassword(QStringLiteral("([?&])password=[^&]*(&|$)"));
    QString shown = location;
    shown.replace(userPassword, QStringLiteral("\\1@"));
    shown.replace(queryPassword, QStringLiteral("\\1"));
    if (shown.endsWith(QLatin1Char('?')) || shown.endsWith(QLatin1Char('&')))
        shown.chop(1);
    return shown;
}

QString AddressDatabase::exact() const {
    return m_server ? QString() : QStringLiteral(" COLLATE BINARY");
}

QString AddressDatabase::defaultFileName() {
    return g_defaultFileName.isEmpty() ? kStandardFileName : g_defaultFileName;
}

void AddressDatabase::setDefaultFileName(const QString& fileName) {
    g_defaultFileName = fileName;
}

AddressDatabase::AddressDatabase(QString fileName)
    : m_fileName(std::move(fileName))
    , m_connection(
          QStringLiteral("qarsilo-address-%1").arg(g_nextConnection.fetchAndAddRelaxed(1))) {}

AddressDatabase::~AddressDatabase() {
    close();
}

QString AddressDatabase::tableName(GroupTable table) {
    switch (table) {
    case GroupTable::Workgroup:
        return QStringLiteral("workgrouptree");
    case GroupTable::Location:
        return QStringLiteral("locationtree");
    case GroupTable::Subnet:
        return QStringLiteral("subnettree");
    }
    return {};
}

QString AddressDatabase::columnName(GroupTable table) {
    switch (table) {
    case GroupTable::Workgroup:
        return QStringLiteral("WORKGROUP");
    case GroupTable::Location:
        return QStringLiteral("LOCATION");
    case GroupTable::Subnet:
        return QStringLiteral("SUBNET");
    }
    return {};
}

bool AddressDatabase::fail(Failure failure, const QString& error) {
    m_failure = failure;
    m_error = error;
    return false;
}

bool AddressDatabase::usable() {
    m_failure = Failure::None;
    m_error.clear();
    if (m_open && QSqlDatabase::database(m_connection, false).isOpen())
        return true;
    return fail(Failure::Command, kCommandText);
}

bool AddressDatabase::prepare(QSqlQuery& q, const QString& sql) {
    if (q.prepare(sql))
        return true;
    return fail(Failure::Recordset, kRecordsetText);
}

bool AddressDatabase::run(QSqlQuery& q) {
    if (q.exec())
        return true;
    return fail(Failure::Engine, describe(q.lastError()));
}

namespace {

// The file can be changed: the file (or, for a new one, its folder) and the
// folder, where WAL mode keeps its side files, are writable.
bool writableBook(const QString& fileName) {
    const QFileInfo file(fileName);
    const QByteArray folder = QFile::encodeName(file.absolutePath());
    if (::access(folder.constData(), W_OK) != 0)
        return false;
    return !file.exists() || ::access(QFile::encodeName(fileName).constData(), W_OK) == 0;
}

// An SQLite URI that reads the file without any side file: for a WAL file in a
// folder nobody may write to, whose shared-memory index cannot be made.
QString immutableUri(const QString& fileName) {
    return QStringLiteral("file:") +
           QString::fromLatin1(
               QUrl::toPercentEncoding(QFileInfo(fileName).absoluteFilePath(), "/")) +
           QStringLiteral("?immutable=1");
}

} // namespace

bool AddressDatabase::open() {
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_readOnly = false;
    m_server = isServerLocation(m_fileName);
    m_inTransaction = false;
    m_ownBumps = 0;
    if (m_server) {
        if (!QSqlDatabase::isDriverAvailable(kServerDriver))
            return fail(Failure::Connection, QStringLiteral("Can't create instance of Connection"));
        if (const std::optional<QString> why = openServer()) {
            close();
            return fail(Failure::Open,
                        why->isEmpty() ? QStringLiteral("Can't open datasource") : *why);
        }
        m_open = true;
        m_serial = g_nextSerial.fetchAndAddRelaxed(1) + 1;
        return true;
    }
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return fail(Failure::Connection, QStringLiteral("Can't create instance of Connection"));
    const bool readOnly = !writableBook(m_fileName);
    if (readOnly && !QFileInfo::exists(m_fileName))
        return fail(Failure::Open,
                    QStringLiteral("The folder of the address book cannot be written to"));
    // Runs with the connection's handles in scope; they must be gone before
    // the connection can be removed again on failure.
    const auto connect = [this, readOnly](bool immutable) -> std::optional<QString> {
        QSqlDatabase db = QSqlDatabase::addDatabase(kDriver, m_connection);
        if (!db.isValid())
            return QStringLiteral("Can't create instance of Connection");
        db.setDatabaseName(immutable ? immutableUri(m_fileName) : m_fileName);
        // Another window or program may be writing: wait for it rather than fail.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        if (immutable)
            options += QStringLiteral(";QSQLITE_OPEN_URI");
        db.setConnectOptions(options);
        if (!db.open())
            return describe(db.lastError());
        // SQLite opens lazily: reading the catalogue finds a file that is not
        // a database now, before anything below writes to it, and tells which
        // tables are missing.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT lower(name) FROM sqlite_master WHERE type = 'table'")))
            return describe(q.lastError());
        QStringList present;
        while (q.next())
            present << q.value(0).toString();
        q.finish();
        QStringList missing;
        for (const TableSchema& t : kTables)
            if (!present.contains(QLatin1String(t.name)))
                missing << QLatin1String(t.create);
        if (readOnly)
            return missing.isEmpty()
                       ? std::nullopt
                       : std::optional<QString>(QStringLiteral(
                             "The address book lacks tables and cannot be changed to add them"));
        // WAL: readers and one writer work side by side, and a commit is one
        // append. The mode stays with the file. A damaged file is left in its
        // old mode (the switch rewrites its header), so that it can still be
        // mended or read by other tools as it was.
        bool healthy = true;
        if (q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next() &&
            q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            q.finish();
            healthy = q.exec(QStringLiteral("PRAGMA quick_check(1)")) && q.next() &&
                      q.value(0).toString() == QLatin1String("ok");
            q.finish();
            if (healthy)
                q.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        }
        q.finish();
        // Finds by MAC compare exactly, which the case-blind UNIQUE index cannot
        // serve: without this index every find scans the table. Added to older
        // files too, but not to a damaged one (nothing is written to it); where
        // it cannot be, finds still work.
        const auto indexMacs = [&q, healthy] {
            if (!healthy)
                return;
            q.exec(QLatin1String(kMacIndex));
            q.finish();
        };
        if (missing.isEmpty()) {
            indexMacs();
            return std::nullopt;
        }
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return describe(q.lastError());
        for (const QString& create : missing) {
            if (!q.exec(create)) {
                const QString why = describe(q.lastError());
                q.exec(QStringLiteral("ROLLBACK"));
                return why;
            }
        }
        if (!q.exec(QStringLiteral("COMMIT"))) {
            const QString why = describe(q.lastError());
            q.exec(QStringLiteral("ROLLBACK"));
            return why;
        }
        indexMacs();
        return std::nullopt;
    };
    std::optional<QString> why = connect(false);
    // A WAL file whose side files cannot be made opens only as an unchanging file.
    if (why && readOnly) {
        close();
        why = connect(true);
    }
    if (why) {
        close();
        return fail(Failure::Open, why->isEmpty() ? QStringLiteral("Can't open datasource") : *why);
    }
    m_open = true;
    m_readOnly = readOnly;
    m_serial = g_nextSerial.fetchAndAddRelaxed(1) + 1;
    return true;
}

std::optional<QString> AddressDatabase::openServer() {
    ServerUrl url;
    if (!parseServerUrl(m_fileName, url))
        return QStringLiteral("The address book location is not a URL of the form "
                              "postgresql://user[:password]@host[:port]/dbname");
    const QString shown = displayLocation(m_fileName);
    PasswordState& pw = passwords();
    QString password = url.password;
    if (password.isEmpty()) {
        const QMutexLocker locked(&pw.lock);
        password = pw.typed.value(shown);
    }
    QString why;
    // A password the URL and ~/.pgpass (libpq reads it) do not give is asked
    // for once, then kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(kServerDriver, m_connection);
            if (!db.isValid())
                return QStringLiteral("Can't create instance of Connection");
            db.setHostName(url.host);
            if (url.port > 0)
                db.setPort(url.port);
            db.setUserName(url.user);
            db.setPassword(password);
            db.setDatabaseName(url.database);
            QString options = QStringLiteral("connect_timeout=10");
            if (!url.options.isEmpty())
                options += QLatin1Char(';') + url.options;
            db.setConnectOptions(options);
            if (db.open())
                break;
            why = describe(db.lastError());
        }
        close();
        AddressDatabase::PasswordPrompt prompt;
        {
            const QMutexLocker locked(&pw.lock);
            prompt = pw.prompt;
        }
        if (attempt > 0 || !wantsPassword(why) || !prompt || !prompt(shown, password))
            return why;
    }
    if (!password.isEmpty() && url.password.isEmpty()) {
        const QMutexLocker locked(&pw.lock);
        pw.typed.insert(shown, password);
    }

    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const auto failed = [&q] {
        const QString reason = describe(q.lastError());
        q.exec(QStringLiteral("ROLLBACK"));
        return reason;
    };
    if (!q.exec(QStringLiteral("SET lock_timeout = %1").arg(kServerLockTimeoutMs)))
        return describe(q.lastError());
    // Two programs that open a new book at once must not both make its tables.
    if (!q.exec(QStringLiteral("BEGIN")) ||
        !q.exec(QStringLiteral("SELECT pg_advisory_xact_lock(727271)")))
        return failed();
    if (!q.exec(QStringLiteral("SELECT lower(table_name) FROM information_schema.tables "
                               "WHERE table_schema = current_schema()")))
        return failed();
    QStringList present;
    while (q.next())
        present << q.value(0).toString();
    for (const ServerTable& t : kServerTables) {
        if (present.contains(QLatin1String(t.name)))
            continue;
        for (const char* statement : t.create)
            if (!q.exec(QLatin1String(statement)))
                return failed();
    }
    // Writes of other tools (psql, scripts) move the change counter through
    // triggers, so that open windows see them too. A role that may not add
    // them still uses the book: such changes then show on a reload.
    QStringList counted;
    if (!q.exec(QStringLiteral("SELECT lower(tgrelid::regclass::text) FROM pg_trigger WHERE "
                               "tgname = 'qarsilo_counted'")))
        return failed();
    while (q.next())
        counted << q.value(0).toString();
    QStringList missingTriggers;
    for (const char* table : kCountedTables)
        if (!counted.contains(QLatin1String(table)))
            missingTriggers << QStringLiteral(
                                   "CREATE TRIGGER qarsilo_counted AFTER INSERT OR UPDATE OR "
                                   "DELETE OR TRUNCATE ON %1 FOR EACH STATEMENT EXECUTE "
                                   "FUNCTION qarsilo_count_change()")
                                   .arg(QLatin1String(table));
    if (!missingTriggers.isEmpty()) {
        if (!q.exec(QStringLiteral("SAVEPOINT counting")))
            return failed();
        bool added = q.exec(QLatin1String(kCountingFunction));
        for (const QString& statement : std::as_const(missingTriggers))
            added = added && q.exec(statement);
        if (!q.exec(added ? QStringLiteral("RELEASE SAVEPOINT counting")
                          : QStringLiteral("ROLLBACK TO SAVEPOINT counting")))
            return failed();
    }
    if (!q.exec(QStringLiteral("COMMIT")))
        return failed();
    return std::nullopt;
}

void AddressDatabase::close() {
    m_open = false;
    m_statements.clear(); // before the connection they run on goes
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

std::optional<AddressDatabase::ChangeStamp> AddressDatabase::changeStamp() {
    if (!usable())
        return std::nullopt;
    // data_version moves whenever another connection commits; our own
    // writes are counted here.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    // On the server the counter counts every program's commits: ours are
    // taken off, so that it moves only with other connections' as on a file.
    if (!q.exec(m_server ? QStringLiteral("SELECT N FROM changecount")
                         : QStringLiteral("PRAGMA data_version")) ||
        !q.next()) {
        fail(Failure::Engine, describe(q.lastError()));
        return std::nullopt;
    }
    return ChangeStamp{m_serial, q.value(0).toLongLong() - m_ownBumps, m_ownWrites};
}

bool AddressDatabase::begin() {
    ++m_ownWrites;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!m_server) {
        if (q.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return true;
        return fail(Failure::Engine, describe(q.lastError()));
    }
    // The writers' lock, taken first as BEGIN IMMEDIATE does: a save's finds
    // and inserts then see every other save whole, so none fails half-way on
    // a MAC another program added meanwhile. Readers are not held up.
    if (q.exec(QStringLiteral("BEGIN")) &&
        q.exec(QStringLiteral("LOCK TABLE node, workgrouptree, locationtree, subnettree, "
                              "changecount IN SHARE ROW EXCLUSIVE MODE")) &&
        q.exec(QStringLiteral("SET LOCAL qarsilo.counted = 'on'"))) {
        m_inTransaction = true;
        return true;
    }
    fail(Failure::Engine, describe(q.lastError()));
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
}

bool AddressDatabase::commit() {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (m_server && !q.exec(QStringLiteral("UPDATE changecount SET N = N + 1")))
        return fail(Failure::Engine, describe(q.lastError()));
    if (!q.exec(QStringLiteral("COMMIT")))
        return fail(Failure::Engine, describe(q.lastError()));
    if (m_server) {
        m_inTransaction = false;
        ++m_ownBumps;
    }
    return true;
}

void AddressDatabase::rollback() {
    m_inTransaction = false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("ROLLBACK"));
}

AddressDatabase::Outcome AddressDatabase::singleWrite(const std::function<Outcome()>& write) {
    if (!beginSingle())
        return Outcome::Failed;
    const Outcome outcome = write();
    return endSingle(outcome != Outcome::Failed) ? outcome : Outcome::Failed;
}

bool AddressDatabase::beginSingle() {
    if (!m_server || m_inTransaction)
        return true;
    const quint64 writes = m_ownWrites;
    const bool ok = begin();
    m_ownWrites = writes; // the write itself is what counts
    m_inTransaction = false;
    if (ok)
        m_singleOpen = true;
    return ok;
}

bool AddressDatabase::endSingle(bool ok) {
    if (!m_singleOpen)
        return ok;
    m_singleOpen = false;
    if (ok && commit())
        return true;
    const Failure failure = m_failure;
    const QString error = m_error;
    rollback();
    m_failure = failure;
    m_error = error;
    return false;
}

bool AddressDatabase::readNodes(const std::function<void(QStringList&&)>& sink) {
    if (!usable())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!prepare(q, kSelectNodes) || !run(q))
        return false;
    while (q.next())
        sink(nodeTexts(q));
    if (q.lastError().isValid())
        return fail(Failure::Engine, describe(q.lastError()));
    return true;
}

bool AddressDatabase::forEachNode(const std::function<void(const NodeRecord&)>& sink) {
    return readNodes([&sink](QStringList&& row) { sink(NodeRecord::fromTexts(row)); });
}

bool AddressDatabase::listNodes(QList<NodeRecord>& out) {
    return forEachNode([&out](const NodeRecord& r) { out.append(r); });
}

bool AddressDatabase::listNodeTexts(QList<QStringList>& out) {
    return readNodes([&out](QStringList&& row) { out.append(std::move(row)); });
}

void AddressDatabase::ensureSearchIndexes() {
    if (!m_open || m_readOnly)
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isOpen())
        return;
    // Name prefix and group searches ignore letter case (ASCII, which the
    // paged searches are limited to); the address search is a plain prefix.
    static const char* const kLocal[] = {
        "CREATE INDEX IF NOT EXISTS node_name_nocase ON node (NAME COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS node_ip ON node (IP COLLATE BINARY)",
        "CREATE INDEX IF NOT EXISTS node_workgroup_nocase ON node (WORKGROUP COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS node_location_nocase ON node (LOCATION COLLATE NOCASE)",
        "CREATE INDEX IF NOT EXISTS node_subnet_nocase ON node (SUBNET COLLATE NOCASE)",
        // Byte order, for the list sorted by the database (MAC and IP have one).
        "CREATE INDEX IF NOT EXISTS node_name_bytes ON node (NAME COLLATE BINARY)",
        "CREATE INDEX IF NOT EXISTS node_workgroup_bytes ON node (WORKGROUP COLLATE BINARY)",
        "CREATE INDEX IF NOT EXISTS node_location_bytes ON node (LOCATION COLLATE BINARY)",
        "CREATE INDEX IF NOT EXISTS node_subnet_bytes ON node (SUBNET COLLATE BINARY)",
    };
    // The column itself is included so that a count reads the index alone.
    static const char* const kServer[] = {
        "CREATE INDEX IF NOT EXISTS node_name_lower ON node (lower(NAME) text_pattern_ops) "
        "INCLUDE (NAME)",
        "CREATE INDEX IF NOT EXISTS node_ip_prefix ON node (IP text_pattern_ops)",
        "CREATE INDEX IF NOT EXISTS node_workgroup_lower ON node (lower(WORKGROUP)) "
        "INCLUDE (WORKGROUP)",
        "CREATE INDEX IF NOT EXISTS node_location_lower ON node (lower(LOCATION)) "
        "INCLUDE (LOCATION)",
        "CREATE INDEX IF NOT EXISTS node_subnet_lower ON node (lower(SUBNET)) INCLUDE (SUBNET)",
        // Byte order with the row key, for the list sorted by the database:
        // rows of equal texts come in table order from the index too.
        "CREATE INDEX IF NOT EXISTS node_mac_bytes ON node (MAC COLLATE \"C\", rowid)",
        "CREATE INDEX IF NOT EXISTS node_ip_bytes ON node (IP COLLATE \"C\", rowid)",
        "CREATE INDEX IF NOT EXISTS node_name_bytes ON node (NAME COLLATE \"C\", rowid)",
        "CREATE INDEX IF NOT EXISTS node_workgroup_bytes ON node (WORKGROUP COLLATE \"C\", rowid)",
        "CREATE INDEX IF NOT EXISTS node_location_bytes ON node (LOCATION COLLATE \"C\", rowid)",
        "CREATE INDEX IF NOT EXISTS node_subnet_bytes ON node (SUBNET COLLATE \"C\", rowid)",
    };
    // Not a failure of the book: without an index a search is slower, not
    // wrong (a role without the right to create one, a busy file).
    // Only the missing ones: on a server even a CREATE INDEX that finds its
    // index waits for the table's writers first.
    QSqlQuery q(db);
    QSet<QString> present;
    bool created = false;
    if (q.exec(m_server
                   ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename = 'node'")
                   : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"))) {
        while (q.next())
            present.insert(q.value(0).toString().toLower());
    }
    for (const char* sql :
         m_server ? std::span<const char* const>(kServer) : std::span<const char* const>(kLocal)) {
        const QString statement = QString::fromLatin1(sql);
        const QString name = statement.section(QLatin1Char(' '), 5, 5).toLower();
        if (!present.contains(name) && q.exec(statement))
            created = true;
    }
    // The planner knows an expression index's values only once analysed
    // (without that it guesses a prefix rare and sorts every match for a
    // page), and a count reads the index alone only where the table's pages
    // are marked all-visible.
    if (created && m_server)
        q.exec(QStringLiteral("VACUUM (ANALYZE) node"));
}

namespace {

QString whereClause(const QString& where) {
    return where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where;
}

} // namespace

bool AddressDatabase::countNodes(const QString& where, const QVariantList& binds, qint64& out,
                                 qint64 cap) {
    out = 0;
    if (!usable())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    const QString sql = cap < 0 ? QStringLiteral("SELECT COUNT(*) FROM node") + whereClause(where)
                                : QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM node") +
                                      whereClause(where) + QStringLiteral(" LIMIT ?) AS capped");
    if (!prepare(q, sql))
        return false;
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (cap >= 0)
        q.addBindValue(cap);
    if (!run(q))
        return false;
    if (!q.next())
        return fail(Failure::Engine, describe(q.lastError()));
    out = q.value(0).toLongLong();
    return true;
}

bool AddressDatabase::estimateNodes(const QString& where, const QVariantList& binds, qint64& out) {
    out = 0;
    if (!m_server || !m_open)
        return false;
    // EXPLAIN cannot be prepared: the values go in as the driver quotes them.
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QString sql = QStringLiteral("EXPLAIN SELECT 1 FROM node") + whereClause(where);
    qsizetype from = 0;
    for (const QVariant& v : binds) {
        QSqlField field(QString(), v.metaType());
        field.setValue(v);
        const qsizetype at = sql.indexOf(QLatin1Char('?'), from);
        if (at < 0)
            return false;
        const QString literal = db.driver()->formatValue(field);
        sql.replace(at, 1, literal);
        from = at + literal.size();
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql) || !q.next())
        return false;
    static const QRegularExpression rows(QStringLiteral("rows=(\\d+)"));
    const QRegularExpressionMatch m = rows.match(q.value(0).toString());
    bool ok = false;
    out = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
    return ok;
}

bool AddressDatabase::readNodePage(const QString& where, const QVariantList& binds, qint64 offset,
                                   int limit, QList<QStringList>& out, qint64 afterRowid,
                                   qint64* lastRowid) {
    if (!usable())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    QString condition = where;
    if (afterRowid >= 0)
        condition = where.isEmpty() ? QStringLiteral("rowid > ?")
                                    : QStringLiteral("(%1) AND rowid > ?").arg(where);
    QString sql = kSelectNodes;
    sql.insert(sql.indexOf(QLatin1String(" ORDER BY")), whereClause(condition));
    sql.insert(sql.indexOf(QLatin1String(" FROM node")), QStringLiteral(", rowid"));
    if (!prepare(q, sql + QStringLiteral(" LIMIT ? OFFSET ?")))
        return false;
    for (const QVariant& v : binds)
        q.addBindValue(v);
    if (afterRowid >= 0)
        q.addBindValue(afterRowid);
    q.addBindValue(limit);
    q.addBindValue(afterRowid >= 0 ? 0 : offset);
    if (!run(q))
        return false;
    while (q.next()) {
        out.append(nodeTexts(q));
        if (lastRowid)
            *lastRowid = q.value(kNodeColumns).toLongLong();
    }
    if (q.lastError().isValid())
        return fail(Failure::Engine, describe(q.lastError()));
    return true;
}

namespace {

// The node table's columns in NodeRecord::texts() order.
constexpr const char* kColumnNames[kNodeColumns] = {
    "MAC",  "IP",          "IPv6",     "NAME",   "WORKGROUP", "DOMAINNAME",
    "DATE", "DESCRIPTION", "LOCATION", "SUBNET", "TYPE"};
// Those with an index in byte order (ensureSearchIndexes, node_mac_exact).
constexpr int kSortColumns[] = {0, 1, 3, 4, 8, 9};

QString andWhere(const QString& where, const QString& extra) {
    if (where.isEmpty())
        return extra;
    return extra.isEmpty() ? where : QStringLiteral("(%1) AND %2").arg(where, extra);
}

// A GLOB class of `chars`: ']' first and '-' last stand for themselves.
QString globClass(const QString& chars, bool negated) {
    QString body;
    if (chars.contains(QLatin1Char(']')))
        body += QLatin1Char(']');
    for (QChar c : chars)
        if (c != QLatin1Char(']') && c != QLatin1Char('-'))
            body += c;
    if (chars.contains(QLatin1Char('-')))
        body += QLatin1Char('-');
    return QLatin1Char('[') + (negated ? QStringLiteral("^") : QString()) + body + QLatin1Char(']');
}

} // namespace

QString AddressDatabase::sortColumnName(int column) {
    return std::find(std::begin(kSortColumns), std::end(kSortColumns), column) !=
                   std::end(kSortColumns)
               ? QString::fromLatin1(kColumnNames[column])
               : QString();
}

bool AddressDatabase::sortsByBytes(const QString& where, const QVariantList& binds,
                                   const QString& column, bool& out) {
    out = false;
    if (!usable())
        return false;
    for (const CodeUnitOrderedTexts& set : codeUnitOrderedTexts()) {
        QString fits;
        QVariantList values;
        if (set.macForm) {
            if (m_server) {
                fits = QStringLiteral("%1 ~ ?").arg(column);
                values << QStringLiteral("^[%1]{2}(:[%1]{2}){5}$").arg(set.alphabet);
            } else {
                fits = QStringLiteral("%1 GLOB ?").arg(column);
                const QString pair = globClass(set.alphabet, false).repeated(2);
                values << QStringList(6, pair).join(QLatin1Char(':'));
            }
        } else if (m_server) {
            // Of the alphabet only, not all digits (a number) and not a date.
            fits = QStringLiteral("translate(%1, ?, '') = '' AND translate(%1, '0123456789', '') "
                                  "<> '' AND %1 !~ '^[0-9]{2}/[0-9]{2}/[0-9]{4}$'")
                       .arg(column);
            values << set.alphabet;
        } else {
            fits = QStringLiteral("%1 NOT GLOB ? AND %1 GLOB '*[^0-9]*' AND %1 NOT GLOB "
                                  "'[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9]'")
                       .arg(column);
            values << QLatin1Char('*') + globClass(set.alphabet, true) + QLatin1Char('*');
        }
        // A NULL lists as an empty text but sorts apart from them.
        const QString misfit =
            QStringLiteral("(%1 IS NULL OR NOT (%1 = '' OR (%2)))").arg(column, fits);
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        if (!prepare(q, QStringLiteral("SELECT 1 FROM node") +
                            whereClause(andWhere(where, misfit)) + QStringLiteral(" LIMIT 1")))
            return false;
        for (const QVariant& v : binds)
            q.addBindValue(v);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!run(q))
            return false;
        if (!q.next()) {
            if (q.lastError().isValid())
                return fail(Failure::Engine, describe(q.lastError()));
            out = true;
            return true;
        }
    }
    return true;
}

namespace {

struct SortSql {
    QString keys;    // the key columns as selected and compared
    QStringList key; // one expression per key
    QString order;   // the ORDER BY list
};

SortSql sortSql(const NodeOrder& order, bool server, bool reverse, qsizetype from = 0) {
    SortSql out;
    const QString collate =
        server ? QStringLiteral(" COLLATE \"C\"") : QStringLiteral(" COLLATE BINARY");
    QStringList terms;
    for (qsizetype i = 0; i < order.size(); ++i) {
        const QString e = order[i].column + collate;
        out.key << e;
        if (i >= from)
            terms << e + (order[i].ascending != reverse ? QStringLiteral(" ASC")
                                                        : QStringLiteral(" DESC"));
    }
    terms << (reverse ? QStringLiteral("rowid DESC") : QStringLiteral("rowid ASC"));
    out.order = terms.join(QStringLiteral(", "));
    out.keys = out.key.join(QStringLiteral(", "));
    return out;
}

// The rows beyond (`after`) or before a row among those equal to it in the
// keys before `from`: keys from `from` on, then the row key.
QString beyond(const SortSql& sql, const NodeOrder& order, qsizetype from, bool after,
               const NodeCursor& at, QVariantList& binds) {
    QStringList alternatives;
    QStringList equal;
    QVariantList equalBinds;
    for (qsizetype i = from; i < order.size(); ++i) {
        const bool greater = order[i].ascending == after;
        QStringList terms = equal;
        terms << sql.key[i] + (greater ? QStringLiteral(" > ?") : QStringLiteral(" < ?"));
        alternatives << QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
        binds << equalBinds << at.texts.value(i);
        equal << sql.key[i] + QStringLiteral(" = ?");
        equalBinds << at.texts.value(i);
    }
    QStringList terms = equal;
    terms << (after ? QStringLiteral("rowid > ?") : QStringLiteral("rowid < ?"));
    alternatives << QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
    binds << equalBinds << at.rowid;
    return QLatin1Char('(') + alternatives.join(QStringLiteral(" OR ")) + QLatin1Char(')');
}

} // namespace

bool AddressDatabase::readSortedNodePage(const QString& where, const QVariantList& binds,
                                         const NodeOrder& order, qint64 offset, int limit,
                                         qint64 total, QList<QStringList>& out,
                                         const NodeCursor* after, NodeCursor* last) {
    if (!usable())
        return false;
    if (order.isEmpty() || limit <= 0)
        return true;
    const QString select = kSelectNodes.left(kSelectNodes.indexOf(QLatin1String(" FROM node"))) +
                           QStringLiteral(", rowid, ");
    // `backwards`: the listing's last row is the first one read.
    const auto read = [&](const SortSql& sql, const QString& condition, const QVariantList& values,
                          qint64 skip, int n, bool backwards = false) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.setForwardOnly(true);
        if (!prepare(q, select + sql.keys + QStringLiteral(" FROM node") +
                            whereClause(andWhere(where, condition)) + QStringLiteral(" ORDER BY ") +
                            sql.order + QStringLiteral(" LIMIT ? OFFSET ?")))
            return -1;
        for (const QVariant& v : binds)
            q.addBindValue(v);
        for (const QVariant& v : values)
            q.addBindValue(v);
        q.addBindValue(n);
        q.addBindValue(skip);
        if (!run(q))
            return -1;
        int got = 0;
        while (q.next()) {
            out.append(nodeTexts(q));
            if (last && (!backwards || got == 0)) {
                last->rowid = q.value(kNodeColumns).toLongLong();
                last->texts.clear();
                for (qsizetype k = 0; k < order.size(); ++k)
                    last->texts << text(q, kNodeColumns + 1 + int(k));
            }
            ++got;
        }
        if (q.lastError().isValid()) {
            fail(Failure::Engine, describe(q.lastError()));
            return -1;
        }
        return got;
    };
    if (after && after->rowid >= 0) {
        // Keyset reading in two steps an index serves: the rest of the rows
        // equal to `after` in the first key, then the rows beyond it.
        const SortSql sql = sortSql(order, m_server, false);
        QVariantList values{after->texts.value(0)};
        QString same = sql.key[0] + QStringLiteral(" = ? AND ");
        same += beyond(sql, order, 1, true, *after, values);
        const int got = read(sortSql(order, m_server, false, 1), same, values, 0, limit);
        if (got < 0)
            return false;
        if (got == limit)
            return true;
        const QString past =
            sql.key[0] + (order[0].ascending ? QStringLiteral(" > ?") : QStringLiteral(" < ?"));
        return read(sql, past, {after->texts.value(0)}, 0, limit - got) >= 0;
    }
    if (total > 0 && offset * 2 > total && offset < total) {
        // Nearer the end: read backwards from there, skipping fewer rows.
        const qint64 n = qMin<qint64>(limit, total - offset);
        const qsizetype had = out.size();
        const int got =
            read(sortSql(order, m_server, true), {}, {}, total - offset - n, int(n), true);
        if (got < 0)
            return false;
        std::reverse(out.begin() + had, out.end());
        return true;
    }
    return read(sortSql(order, m_server, false), {}, {}, offset, limit) >= 0;
}

bool AddressDatabase::nodePosition(const QString& where, const QVariantList& binds,
                                   const NodeOrder& order, qint64 rowid, qint64& out) {
    out = -1;
    if (!usable() || order.isEmpty())
        return false;
    const SortSql sql = sortSql(order, m_server, false);
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!prepare(q, QStringLiteral("SELECT ") + sql.keys +
                        QStringLiteral(" FROM node WHERE rowid = ?")))
        return false;
    q.addBindValue(rowid);
    if (!run(q))
        return false;
    if (!q.next())
        return fail(Failure::Engine, describe(q.lastError()));
    NodeCursor at{{}, rowid};
    for (qsizetype k = 0; k < order.size(); ++k)
        at.texts << text(q, int(k));
    q.finish();
    // Before it in the first key, then before it among its equals there.
    qint64 before = 0;
    qint64 equals = 0;
    QVariantList values{at.texts[0]};
    const QString same =
        sql.key[0] + QStringLiteral(" = ? AND ") + beyond(sql, order, 1, false, at, values);
    QVariantList firstBinds = binds;
    firstBinds << at.texts[0];
    QVariantList sameBinds = binds;
    sameBinds << values;
    if (!countNodes(andWhere(where, sql.key[0] + (order[0].ascending ? QStringLiteral(" < ?")
                                                                     : QStringLiteral(" > ?"))),
                    firstBinds, before) ||
        !countNodes(andWhere(where, same), sameBinds, equals))
        return false;
    out = before + equals;
    return true;
}

bool AddressDatabase::listGroups(GroupTable table, QStringList& out) {
    if (!usable())
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!prepare(q, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                        .arg(columnName(table), tableName(table))) ||
        !run(q))
        return false;
    while (q.next())
        out << text(q, 0);
    if (q.lastError().isValid())
        return fail(Failure::Engine, describe(q.lastError()));
    return true;
}

bool AddressDatabase::addGroup(GroupTable table, const QString& name) {
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Exact comparison: BINARY, whatever collation the column was made with.
    // The server's tables are made here with their UNIQUE names.
    const QString sql =
        m_server ? QStringLiteral("INSERT INTO %1 (%2) VALUES (?) ON CONFLICT DO NOTHING")
                 : QStringLiteral("INSERT INTO %1 (%2) SELECT ? WHERE NOT EXISTS "
                                  "(SELECT 1 FROM %1 WHERE %2 = ? COLLATE BINARY)");
    if (!prepare(q, sql.arg(tableName(table), columnName(table))))
        return false;
    q.addBindValue(name);
    if (!m_server)
        q.addBindValue(name);
    return run(q);
}

bool AddressDatabase::addNode(const NodeRecord& node) {
    if (!usable() || !begin())
        return false;
    bool ok = false;
    // Kept until the transaction ended: the server frees a prepared statement
    // only outside a failed transaction.
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    ok = prepare(q, QStringLiteral("INSERT INTO node (MAC, IPv6, IP, NAME, DATE, DESCRIPTION, "
                                   "WORKGROUP, LOCATION, SUBNET, DOMAINNAME, TYPE) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (ok) {
        for (const QString* v :
             {&node.mac, &node.ipv6, &node.ip, &node.name, &node.date, &node.description,
              &node.workgroup, &node.location, &node.subnet, &node.domainName, &node.type})
            q.addBindValue(v->isNull() ? QStringLiteral("") : *v);
        ok = run(q);
    }
    ok = ok && addGroup(GroupTable::Workgroup, node.workgroup) &&
         addGroup(GroupTable::Location, node.location) &&
         addGroup(GroupTable::Subnet, node.subnet) && commit();
    if (!ok)
        rollback();
    return ok;
}

AddressDatabase::Outcome AddressDatabase::findNode(const QString& mac, NodeRecord& out) {
    if (!usable())
        return Outcome::Failed;
    QSqlQuery* found = reusable(
        QStringLiteral("SELECT MAC, IP, IPv6, NAME, WORKGROUP, DOMAINNAME, DATE, DESCRIPTION, "
                       "LOCATION, SUBNET, TYPE FROM node WHERE MAC = ?%1 ORDER BY rowid")
            .arg(exact()));
    if (!found)
        return Outcome::Failed;
    QSqlQuery& q = *found;
    q.bindValue(0, mac);
    if (!run(q)) {
        q.finish();
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    if (q.next()) {
        out = NodeRecord::fromTexts(nodeTexts(q));
    } else if (q.lastError().isValid()) {
        fail(Failure::Engine, describe(q.lastError()));
        outcome = Outcome::Failed;
    } else {
        outcome = Outcome::NotFound;
    }
    // A statement left active would hold its read transaction open.
    q.finish();
    return outcome;
}

AddressDatabase::Outcome AddressDatabase::updateNode(const NodeRecord& node) {
    if (!usable())
        return Outcome::Failed;
    ++m_ownWrites;
    return singleWrite([&] {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!prepare(q, QStringLiteral("UPDATE node SET IP = ?, NAME = ?, WORKGROUP = ?, "
                                       "DATE = ?, DESCRIPTION = ?, SUBNET = ?, LOCATION = ?, "
                                       "IPv6 = ? WHERE MAC = ?%1")
                            .arg(exact())))
            return Outcome::Failed;
        for (const QString* v :
             {&node.ip, &node.name, &node.workgroup, &node.date, &node.description, &node.subnet,
              &node.location, &node.ipv6, &node.mac})
            q.addBindValue(v->isNull() ? QStringLiteral("") : *v);
        if (!run(q))
            return Outcome::Failed;
        return q.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
    });
}

AddressDatabase::Outcome AddressDatabase::deleteNode(const QString& mac) {
    if (!usable())
        return Outcome::Failed;
    ++m_ownWrites;
    return singleWrite([&] {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!prepare(q, QStringLiteral("DELETE FROM node WHERE MAC = ?%1").arg(exact())))
            return Outcome::Failed;
        q.addBindValue(mac);
        if (!run(q))
            return Outcome::Failed;
        return q.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
    });
}

bool AddressDatabase::addGroupIfAbsent(GroupTable table, const QString& name) {
    if (!usable())
        return false;
    ++m_ownWrites;
    return singleWrite([&] {
               return addGroup(table, name.isNull() ? QStringLiteral("") : name) ? Outcome::Done
                                                                                 : Outcome::Failed;
           }) == Outcome::Done;
}

AddressDatabase::Outcome AddressDatabase::deleteGroup(GroupTable table, const QString& name) {
    if (!usable())
        return Outcome::Failed;
    ++m_ownWrites;
    return singleWrite([&] {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        if (!prepare(q, QStringLiteral("DELETE FROM %1 WHERE %2 = ?%3")
                            .arg(tableName(table), columnName(table), exact())))
            return Outcome::Failed;
        q.addBindValue(name.isNull() ? QStringLiteral("") : name);
        if (!run(q))
            return Outcome::Failed;
        return q.numRowsAffected() > 0 ? Outcome::Done : Outcome::NotFound;
    });
}

bool AddressDatabase::clearAll() {
    if (!usable() || !begin())
        return false;
    bool ok = true;
    for (const char* table : {"node", "subnettree", "workgrouptree", "locationtree"}) {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        ok = prepare(q, QStringLiteral("DELETE FROM ") + QLatin1String(table)) && run(q);
        if (!ok)
            break;
    }
    ok = ok && commit();
    if (!ok)
        rollback();
    return ok;
}

bool AddressDatabase::loadNames(QHash<QString, QString>& namesByMac) {
    return readNodes(
        [&namesByMac](QStringList&& row) { namesByMac.insert(row[0].toLower(), row[3]); });
}

bool AddressDatabase::inTransaction(const std::function<bool()>& work) {
    if (!usable() || !begin())
        return false;
    if (work() && commit())
        return true;
    // Keep the failure that ended the work, not the rollback's.
    const Failure failure = m_failure;
    const QString error = m_error;
    rollback();
    m_failure = failure;
    m_error = error;
    return false;
}

bool AddressDatabase::insertNode(const NodeRecord& node) {
    if (!usable())
        return false;
    ++m_ownWrites;
    QSqlQuery* insert =
        reusable(QStringLiteral("INSERT INTO node (MAC, IP, IPv6, NAME, DATE, DESCRIPTION, "
                                "WORKGROUP, LOCATION, SUBNET, DOMAINNAME, TYPE) "
                                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    if (!insert)
        return false;
    return singleWrite([&] {
               int i = 0;
               for (const QString* v :
                    {&node.mac, &node.ip, &node.ipv6, &node.name, &node.date, &node.description,
                     &node.workgroup, &node.location, &node.subnet, &node.domainName, &node.type})
                   insert->bindValue(i++, v->isNull() ? QStringLiteral("") : *v);
               const bool ok = run(*insert);
               insert->finish();
               return ok ? Outcome::Done : Outcome::Failed;
           }) == Outcome::Done;
}

AddressDatabase::Outcome AddressDatabase::setNodeColumns(const QString& mac,
                                                         const QList<ColumnValue>& values) {
    static const QStringList kWritable = {
        QStringLiteral("IP"),          QStringLiteral("IPv6"),       QStringLiteral("NAME"),
        QStringLiteral("WORKGROUP"),   QStringLiteral("DOMAINNAME"), QStringLiteral("DATE"),
        QStringLiteral("DESCRIPTION"), QStringLiteral("LOCATION"),   QStringLiteral("SUBNET"),
        QStringLiteral("TYPE")};
    if (!usable())
        return Outcome::Failed;
    QStringList sets;
    for (const ColumnValue& v : values) {
        if (!kWritable.contains(v.first)) {
            fail(Failure::Recordset, kRecordsetText);
            return Outcome::Failed;
        }
        sets << v.first + QStringLiteral(" = ?");
    }
    if (sets.isEmpty()) {
        NodeRecord ignored;
        return findNode(mac, ignored);
    }
    ++m_ownWrites;
    QSqlQuery* update = reusable(QStringLiteral("UPDATE node SET %1 WHERE MAC = ?%2")
                                     .arg(sets.join(QStringLiteral(", ")), exact()));
    if (!update)
        return Outcome::Failed;
    return singleWrite([&] {
        int i = 0;
        for (const ColumnValue& v : values)
            update->bindValue(i++, v.second.isNull() ? QStringLiteral("") : v.second);
        update->bindValue(i, mac);
        const bool ok = run(*update);
        const int changed = ok ? update->numRowsAffected() : 0;
        update->finish();
        if (!ok)
            return Outcome::Failed;
        return changed > 0 ? Outcome::Done : Outcome::NotFound;
    });
}

QSqlQuery* AddressDatabase::reusable(const QString& sql) {
    if (const auto it = m_statements.constFind(sql); it != m_statements.cend())
        return it->get();
    auto q = std::make_shared<QSqlQuery>(QSqlDatabase::database(m_connection, false));
    if (!prepare(*q, sql))
        return nullptr;
    m_statements.insert(sql, q);
    return q.get();
}

} // namespace qarsilo
