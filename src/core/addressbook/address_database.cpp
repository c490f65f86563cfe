#include "core/addressbook/address_database.h"
#include "core/addressbook/address_database_sql.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QVariant>

#include <unistd.h>

#include <optional>

// Where the book is and the connection to it: opening, statements, write
// transactions. The tables are in address_database_schema.cpp, listings by
// page in address_database_paging.cpp, nodes and groups in
// address_database_records.cpp.

namespace qarsilo {

using namespace address_sql;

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

const QString kCommandText = QStringLiteral("Can't create an instance of Command");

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
    return openBook(false);
}

bool AddressDatabase::openForReading() {
    return openBook(true);
}

bool AddressDatabase::openBook(bool reading) {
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
        if (const std::optional<QString> why = openServer(reading)) {
            close();
            return fail(Failure::Open,
                        why->isEmpty() ? QStringLiteral("Can't open datasource") : *why);
        }
        m_open = true;
        m_readOnly = reading;
        m_serial = g_nextSerial.fetchAndAddRelaxed(1) + 1;
        ensureSearchIndexes();
        return true;
    }
    if (!QSqlDatabase::isDriverAvailable(kDriver))
        return fail(Failure::Connection, QStringLiteral("Can't create instance of Connection"));
    if (reading && !QFileInfo::exists(m_fileName))
        return fail(Failure::Open, QStringLiteral("There is no address book at this location"));
    const bool readOnly = !writableBook(m_fileName);
    if (readOnly && !QFileInfo::exists(m_fileName))
        return fail(Failure::Open,
                    QStringLiteral("The folder of the address book cannot be written to"));
    // Runs with the connection's handles in scope; they must be gone before
    // the connection can be removed again on failure.
    const auto connect = [this, readOnly, reading](bool immutable) -> std::optional<QString> {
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
        if (!reading)
            return prepareFileTables(db, readOnly);
        // A connection that may write (so that it tidies a WAL file's side
        // files as any other), told to refuse every write.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("PRAGMA query_only = 1")))
            return describe(q.lastError());
        return checkTablesForReading(q, false);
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
    m_readOnly = readOnly || reading;
    m_serial = g_nextSerial.fetchAndAddRelaxed(1) + 1;
    // A book of an earlier version gains the indexes of this one when it is
    // opened for writing (ensureSearchIndexes passes over a read-only one).
    ensureSearchIndexes();
    return true;
}

std::optional<QString> AddressDatabase::openServer(bool reading) {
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
    if (!q.exec(QStringLiteral("SET lock_timeout = %1").arg(kServerLockTimeoutMs)))
        return describe(q.lastError());
    if (!reading)
        return prepareServerTables(q);
    if (!q.exec(QStringLiteral("SET default_transaction_read_only = on")))
        return describe(q.lastError());
    return checkTablesForReading(q, true);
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
