#pragma once

#include "core/addressbook/node_record.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace qarsilo {

/// The three group tables of the address book.
enum class GroupTable {
    Workgroup, ///< `workgrouptree`, column "WORKGROUP"
    Location,  ///< `locationtree`, column "LOCATION"
    Subnet,    ///< `subnettree`, column "SUBNET"
};

/// One key of a sorted node listing: a column of the node table ("IP") and
/// its direction.
struct NodeSortKey {
    QString column;
    bool ascending = true;
    friend bool operator==(const NodeSortKey&, const NodeSortKey&) = default;
};
/// The keys of a sorted node listing, the first deciding first; rows equal
/// in all of them stay in table order. Texts compare by their bytes.
using NodeOrder = QList<NodeSortKey>;
/// A row of a sorted listing: its key texts (NodeOrder order) and row key.
struct NodeCursor {
    QStringList texts;
    qint64 rowid = -1;
};

/// One connection to the address book: a file (SQLite, named `address.mdb` in
/// the working directory unless told otherwise) or, when the location is a
/// `postgresql://user[:password]@host[:port]/dbname` URL, a PostgreSQL database
/// that several operators share. Each window opens its own and
/// every operation reads or writes the tables afresh, so two windows always
/// see each other's saved changes.
///
/// Rows come back in the order they were added. Every write is one
/// transaction: it is stored whole or not at all. The file is kept in WAL
/// mode, so readers never wait for a writer, and a writer waits (up to five
/// seconds) for another writer instead of failing: windows and programs that
/// write at the same time lose nothing. On PostgreSQL a write transaction
/// locks the four tables against other writers (readers go on), which gives
/// the same rule. A connection is used on the thread that opened it.
class AddressDatabase {
public:
    /// Outcome of an operation that looks a node or group name up first.
    enum class Outcome { Done, NotFound, Failed };

    /// Why the last operation failed; lastError() holds the text for the
    /// operator.
    enum class Failure {
        None,
        Connection, ///< SQLite is not available: "Can't create instance of Connection"
        Open,       ///< the file cannot be opened as an address book
        Command,    ///< no open connection to run a statement on:
                    ///< "Can't create an instance of Command"
        Recordset,  ///< the statement cannot be prepared, e.g. the file lacks a
                    ///< column: "Can't create an instance of Recordset"
        Engine,     ///< the engine failed while running it (busy past the
                    ///< timeout, disk full, damaged file); lastError() is its
                    ///< description
    };

    /// Tells whether the tables may have changed between two moments: equal
    /// stamps taken from one object mean nothing was written in between, by
    /// this connection or any other (also of another process).
    struct ChangeStamp {
        quint64 connection = 0; ///< which open() of which object
        qint64 dataVersion = 0; ///< count of other connections' commits
        quint64 ownWrites = 0;  ///< writes made through this connection
        friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
    };

    /// The busy timeout of every connection, in milliseconds.
    static constexpr int kBusyTimeoutMs = 5000;

    /// The file every window opens: "address.mdb" (working directory).
    static QString defaultFileName();
    /// Points every later connection at another file (tests, other profiles);
    /// an empty name restores the default.
    static void setDefaultFileName(const QString& fileName);

    /// Asks the operator for the password of a PostgreSQL book (its location
    /// without password is given); false when they cancel.
    using PasswordPrompt = std::function<bool(const QString& location, QString& password)>;
    /// Installs the prompt used when the server wants a password that neither
    /// the URL nor ~/.pgpass gives; none by default (then the server's refusal
    /// is the failure). A password typed once is kept for the process's life.
    static void setPasswordPrompt(PasswordPrompt prompt);

    /// Whether `location` names a PostgreSQL book rather than a file.
    static bool isServerLocation(const QString& location);
    /// `location` as it may be shown: a URL without its password, a file as
    /// an absolute path.
    static QString displayLocation(const QString& location);

    explicit AddressDatabase(QString fileName = defaultFileName());
    ~AddressDatabase();
    AddressDatabase(const AddressDatabase&) = delete;
    AddressDatabase& operator=(const AddressDatabase&) = delete;

    /// Opens the file, creating it and any missing table, and puts it in WAL
    /// mode. A file that is not an SQLite database is refused before anything
    /// is written to it. On failure lastError() holds the text for the
    /// operator: "Can't create instance of Connection" when SQLite is not
    /// available, else the engine's description, else "Can't open datasource".
    /// A file that cannot be written (its folder or the file itself is not
    /// writable) opens read-only: it is listed, and every change fails with
    /// the engine's reason; isReadOnly() tells. A damaged file keeps its mode.
    bool open();
    /// Opens the book only to read it: nothing is added or changed, neither
    /// tables, indexes, triggers nor the file's journal mode, and every write
    /// through this connection fails. A book without its newer parts is read
    /// as it is; a database without a node table is refused ("... is not an
    /// address book"). A missing file is not created.
    bool openForReading();
    void close();
    bool isOpen() const { return m_open; }
    /// The last open() found the file not writable and opened it read-only.
    bool isReadOnly() const { return m_readOnly; }
    /// The location as given: a file name or a URL.
    QString fileName() const { return m_fileName; }
    bool isServer() const { return m_server; }
    /// The text for the operator about the last failure (see Failure).
    QString lastError() const { return m_error; }
    Failure lastFailure() const { return m_failure; }

    /// The stamp of the tables as they are now; nullopt when the engine cannot
    /// tell (then assume they changed).
    std::optional<ChangeStamp> changeStamp();

    /// Hands every node to `sink` in table order. A missing value (NULL, from
    /// a file written by another tool) reads as empty text. On a failure the
    /// rows handed over so far stay handed over and false is returned.
    bool forEachNode(const std::function<void(const NodeRecord&)>& sink);
    /// Appends every node to `out` (see forEachNode).
    bool listNodes(QList<NodeRecord>& out);
    /// Appends every node's eleven texts (NodeRecord::texts() order) to `out`
    /// (see forEachNode); the address book's list shows these as they are.
    bool listNodeTexts(QList<QStringList>& out);
    /// Appends every name of one group table to `out`, in table order.
    bool listGroups(GroupTable table, QStringList& out);

    /// Adds the indexes the address book's searches and paged listings use
    /// where they are missing (tables are never changed, so older builds
    /// still read the book). A book that cannot be written goes without.
    void ensureSearchIndexes();
    /// How many nodes satisfy `where` (an SQL condition on the node table;
    /// empty for every node); with a `cap` of 0 or more, counting stops there.
    bool countNodes(const QString& where, const QVariantList& binds, qint64& out, qint64 cap = -1);
    /// The planner's guess of that count (PostgreSQL; false elsewhere).
    bool estimateNodes(const QString& where, const QVariantList& binds, qint64& out);
    /// Appends the texts (NodeRecord::texts() order) of the nodes `offset` ..
    /// `offset + limit - 1`, in table order, among those `where` selects.
    /// With `afterRowid` of 0 or more the page starts after that row instead
    /// of at `offset` (reading on from a page costs no skipping); `lastRowid`
    /// receives the row's key of the last node appended.
    bool readNodePage(const QString& where, const QVariantList& binds, qint64 offset, int limit,
                      QList<QStringList>& out, qint64 afterRowid = -1, qint64* lastRowid = nullptr);

    /// The node columns whose byte order an index gives (see
    /// ensureSearchIndexes), by their place in NodeRecord::texts().
    static QString sortColumnName(int column);
    /// Whether the nodes `where` selects hold in `column` only empty texts and
    /// texts of one of the sets the report list orders as their code units
    /// (codeUnitOrderedTexts): then ordering by bytes sorts them as the list
    /// does. Reads the column's values until one does not fit.
    bool sortsByBytes(const QString& where, const QVariantList& binds, const QString& column,
                      bool& out);
    /// Whether every node `where` selects holds the same text in `column`
    /// (byte for byte, none NULL): then the column does not change their
    /// order. False when none is selected.
    bool holdsOneText(const QString& where, const QVariantList& binds, const QString& column,
                      bool& out);
    /// As readNodePage, in `order` (not empty). With a valid `after` the page
    /// starts after that row instead of at `offset`; `last` receives the last
    /// row appended. A page nearer the end than the start of the `total` rows
    /// is read from the end.
    bool readSortedNodePage(const QString& where, const QVariantList& binds, const NodeOrder& order,
                            qint64 offset, int limit, qint64 total, QList<QStringList>& out,
                            const NodeCursor* after = nullptr, NodeCursor* last = nullptr);
    /// How many of the nodes `where` selects come before row `rowid` in `order`.
    bool nodePosition(const QString& where, const QVariantList& binds, const NodeOrder& order,
                      qint64 rowid, qint64& out);
    /// The same, knowing that `where` selects `total` nodes, none of them
    /// without a value in `order`'s first key: for a row near the end the
    /// rows from it on are counted instead of those before it.
    bool nodePosition(const QString& where, const QVariantList& binds, const NodeOrder& order,
                      qint64 rowid, qint64 total, qint64& out);

    /// Adds a node and its workgroup, location and IP range names (those not
    /// yet in their tables). Fails, changing nothing, when the MAC is already
    /// stored (compared without regard to letter case).
    bool addNode(const NodeRecord& node);
    /// The node whose "MAC" equals `mac` exactly.
    Outcome findNode(const QString& mac, NodeRecord& out);
    /// Updates IP, NAME, WORKGROUP, DATE, DESCRIPTION, SUBNET, LOCATION and
    /// IPv6 of the node whose "MAC" equals `node.mac` exactly; MAC, DOMAINNAME
    /// and TYPE keep their values and no group name is added.
    Outcome updateNode(const NodeRecord& node);
    /// Deletes the node whose "MAC" equals `mac` exactly.
    Outcome deleteNode(const QString& mac);

    /// Adds `name` to the table unless it is there already (exact comparison,
    /// so names that differ in letter case are different names). An empty name
    /// is a name like any other.
    bool addGroupIfAbsent(GroupTable table, const QString& name);
    /// Deletes the row whose name equals `name` exactly.
    Outcome deleteGroup(GroupTable table, const QString& name);

    /// Runs `work` as one write transaction: what it wrote is stored when it
    /// returns true and the commit succeeds, otherwise nothing of it is. The
    /// failure that ended it stays in lastError(). Inside, use only the plain
    /// writes below (insertNode, changeNode, addGroupIfAbsent) and finds.
    bool inTransaction(const std::function<bool()>& work);
    /// Inserts one node row as it is, adding no group name; fails when the MAC
    /// is already stored (compared without regard to letter case).
    bool insertNode(const NodeRecord& node);
    /// Applies `changes` to the node whose "MAC" equals `mac` exactly; with
    /// nothing to change it only looks the node up.
    Outcome changeNode(const QString& mac, const NodeChanges& changes);

    /// Empties all four tables, nodes first.
    bool clearAll();

    /// Node names by lower-cased MAC text.
    bool loadNames(QHash<QString, QString>& namesByMac);

    static QString tableName(GroupTable table);
    static QString columnName(GroupTable table);

private:
    bool fail(Failure failure, const QString& error);
    /// Fails with Command when the connection is not open.
    bool usable();
    /// Prepares `q` for `sql`: fails with Recordset when it cannot.
    bool prepare(QSqlQuery& q, const QString& sql);
    /// Runs a prepared `q`: fails with Engine when it cannot.
    bool run(QSqlQuery& q);
    bool readNodes(const std::function<void(QStringList&&)>& sink);
    bool addGroup(GroupTable table, const QString& name);
    /// A write transaction that takes the write lock at once (waiting for
    /// another writer), so it never fails half-way on a lock.
    bool begin();
    bool commit();
    void rollback();
    bool openBook(bool reading);
    /// Opens a PostgreSQL book: connection, password, tables (only checked
    /// when `reading`).
    std::optional<QString> openServer(bool reading);
    /// Fails when a text of `node` cannot be stored in this book, telling
    /// which node and which column hold it.
    bool storable(const NodeRecord& node);
    /// A single write outside inTransaction(): on PostgreSQL it runs in a
    /// transaction of its own, so it takes the writers' lock and counts as a
    /// change; on SQLite it commits by itself.
    bool beginSingle();
    bool endSingle(bool ok);
    Outcome singleWrite(const std::function<Outcome()>& write);
    /// " COLLATE BINARY" on SQLite; PostgreSQL compares exactly as it is.
    QString exact() const;
    /// sortsByBytes for the whole book, from the column's distinct texts read
    /// through its byte order index; `out` stays empty when that cannot tell
    /// (no index, too many distinct texts, values that are not texts).
    bool distinctSortsByBytes(const QString& column, std::optional<qint64> writes,
                              std::optional<bool>& out);
    /// How many node rows were added or changed so far, as counted in the
    /// book itself (by every program that writes it); nullopt when the book
    /// does not count them.
    std::optional<qint64> nodeWrites();
    /// Whether the book holds the answer that `column` sorts by its bytes,
    /// found when it had seen `writes` node writes (still the count now).
    bool knownBytewise(const QString& column, qint64 writes);
    /// Keeps that answer in the book, for later connections and processes.
    void keepBytewise(const QString& column, qint64 writes);
    QString nodeTable() const;
    /// Adds what keeps sortsByBytes's answers in the book (ensureSearchIndexes).
    void addSortChecks(QSqlQuery& q, const QSet<QString>& present);
    /// The first value of `column` in byte order, or in reverse (NULL first
    /// on a server), in `out`; an empty text when the table is empty.
    bool firstInByteOrder(const QString& column, bool descending, QVariant& out);
    /// sortsByBytes reading the column's value of every node `where` selects.
    bool scanSortsByBytes(const QString& where, const QVariantList& binds, const QString& column,
                          bool& out);

    QString m_fileName;
    QString m_connection;
    QString m_error;
    Failure m_failure = Failure::None;
    bool m_open = false;
    bool m_readOnly = false;
    bool m_server = false;
    bool m_inTransaction = false;
    bool m_singleOpen = false;
    /// Changes this connection counted on the server (PostgreSQL).
    qint64 m_ownBumps = 0;
    quint64 m_serial = 0;
    quint64 m_ownWrites = 0;
    /// Statements prepared once per connection: preparing costs far more than
    /// running an indexed find, and saves run one per discovered row.
    QSqlQuery* reusable(const QString& sql);
    QHash<QString, std::shared_ptr<QSqlQuery>> m_statements;
    /// distinctSortsByBytes's answers by column, while the tables are
    /// unchanged and the text order is the same.
    struct KnownByteOrder {
        ChangeStamp stamp;
        const void* sets = nullptr;
        bool bytewise = false;
    };
    QHash<QString, KnownByteOrder> m_byteOrder;
};

} // namespace qarsilo
