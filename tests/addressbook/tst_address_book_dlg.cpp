#include "app/qarsilo_app.h"
#include "core/app/commands.h"
#include "core/app/settings_store.h"
#include "gui/addressbook/add_node_dlg.h"
#include "gui/addressbook/address_book_dlg.h"
#include "gui/addressbook/group_editor_dlg.h"
#include "gui/addressbook/node_info_dlg.h"
#include "gui/shell/main_frame.h"
#include "gui/widgets/ip_address_edit.h"
#include "gui/widgets/mask_edit.h"
#include "gui/widgets/report_list.h"
#include "support/address_test_util.h"
#include "support/scripted_message_service.h"
#include "support/test_util.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <optional>

using namespace qarsilo;
using namespace qarsilo::test;
using Answer = MessageService::Answer;

namespace {

QStringList column(CReportList* list, int c) {
    QStringList out;
    for (int r = 0; r < list->rowCount(); ++r)
        out << list->text(r, c);
    return out;
}

QStringList topLevel(QTreeWidget* tree) {
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out << tree->topLevelItem(i)->text(0);
    return out;
}

QTreeWidgetItem* branch(QTreeWidget* tree, const QString& text) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == text)
            return tree->topLevelItem(i);
    return nullptr;
}

QStringList childTexts(QTreeWidget* tree, const QString& text) {
    QStringList out;
    if (QTreeWidgetItem* b = branch(tree, text))
        for (int i = 0; i < b->childCount(); ++i)
            out << b->child(i)->text(0);
    return out;
}

void selectRows(CReportList* list, const QList<int>& rows) {
    list->clearSelection();
    for (int r : rows)
        list->selectionModel()->select(list->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

int rowOf(CReportList* list, const QString& mac) {
    return int(column(list, 0).indexOf(mac));
}

// Three nodes in two workgroups, locations and ranges.
QList<NodeRecord> sampleNodes() {
    return {node("00:00:00:00:00:01", "192.168.1.5", "SERVER01", "OFFICE", "Lab"),
            node("00:00:00:00:00:02", "192.1680.0.1", "printer", "office", "Hall"),
            node("00:00:00:00:00:03", "10.10.0.5", "Desk", "HOME", "Lab")};
}

} // namespace

class TestAddressBookDlg : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_settingsDir.isValid());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_file = m_dir->filePath(QStringLiteral("address.mdb"));
        m_messages = std::make_unique<ScriptedMessageService>();
        CAddressBookDlg::setAutodiscoveryRunner({});
    }

    void cleanup() {
        if (m_messages)
            QCOMPARE(m_messages->unansweredQuestions(), 0);
        m_messages.reset();
    }

    void looksAsSpecified() {
        store(m_file, sampleNodes(), {QStringLiteral("b-group"), QStringLiteral("A-group")});
        CAddressBookDlg dlg(nullptr, m_file);
        QAbstractItemModelTester tester(dlg.list()->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(dlg.windowTitle(),
                 QStringLiteral("Network Address Book - ") + QFileInfo(m_file).absoluteFilePath());
        const QStringList titles =
            words({"MAC Address", "IPv4 Address", "IPv6 Address", "Netbios Name", "Workgroup",
                   "Domain Name", "Date", "Description", "Location", "Ip Range", "Type"});
        const QList<int> widths = {100, 100, 100, 100, 75, 75, 125, 150, 75, 75, 75};
        QCOMPARE(dlg.list()->model()->columnCount(), 11);
        for (int c = 0; c < 11; ++c) {
            QCOMPARE(dlg.list()->model()->headerData(c, Qt::Horizontal).toString(), titles[c]);
            QCOMPARE(dlg.list()->columnWidth(c), widths[c]);
        }
        const QStringList texts =
            words({"New", "Properties", "Delete", "Print", "Autodiscover", "db query", "Clear db"});
        const QStringList tips = words(
            {"Add new node", "View/edit node", "Delete a node", "Print currently displayed content",
             "Automatically detects and add node to the database",
             "Reload updated content from the database", "Delete all contents of the database"});
        int previousX = -1;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        for (int b = 0; b < CAddressBookDlg::ButtonCount; ++b) {
            QToolButton* button = dlg.button(CAddressBookDlg::Button(b));
            QCOMPARE(button->text(), texts[b]);
            QCOMPARE(button->toolTip(), tips[b]);
            QVERIFY(!button->icon().isNull());
            QVERIFY(button->x() > previousX); // left to right in that order
            previousX = button->x();
        }
        QVERIFY(dlg.button(CAddressBookDlg::Print)->isEnabled());
        QVERIFY(!dlg.button(CAddressBookDlg::Autodiscover)->isEnabled());
        // Rows in table order, with all eleven texts.
        QCOMPARE(dlg.list()->rowCount(), 3);
        QCOMPARE(dlg.list()->reportModel()->rowTexts(1), sampleNodes()[1].texts());
        // Tree: alphabetical branches, sorted children, branches open.
        QCOMPARE(topLevel(dlg.tree()),
                 words({"All", "By Ip Range", "By Location", "By Workgroup"}));
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Workgroup")),
                 words({"A-group", "b-group", "HOME", "OFFICE", "office"}));
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Location")), words({"Hall", "Lab"}));
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Ip Range")),
                 words({"10.10.0.0", "192.168.1.0", "192.1680.0.0"}));
        for (const char* b : {"By Workgroup", "By Location", "By Ip Range"})
            QVERIFY(branch(dlg.tree(), QString::fromLatin1(b))->isExpanded());
        QVERIFY(m_messages->shown().isEmpty());
    }

    // Which nodes the list shows after a tree item is selected.
    void treeFilter_data() {
        QTest::addColumn<QString>("branchText");
        QTest::addColumn<QString>("child"); // empty: the branch itself
        QTest::addColumn<QStringList>("macs");
        QTest::newRow("By Location itself changes nothing") << "By Location"
                                                            << "" << words({"00:00:00:00:00:03"});
        QTest::newRow("workgroup, letter case aside")
            << "By Workgroup"
            << "OFFICE" << words({"00:00:00:00:00:01", "00:00:00:00:00:02"});
        QTest::newRow("location") << "By Location"
                                  << "Lab" << words({"00:00:00:00:00:01", "00:00:00:00:00:03"});
        QTest::newRow("ip range") << "By Ip Range"
                                  << "10.10.0.0" << words({"00:00:00:00:00:03"});
        QTest::newRow("a workgroup named All lists all")
            << "By Workgroup"
            << "All" << words({"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"});
        QTest::newRow("a group without nodes") << "By Workgroup"
                                               << "EMPTY" << QStringList();
    }

    void treeFilter() {
        QFETCH(QString, branchText);
        QFETCH(QString, child);
        QFETCH(QStringList, macs);
        store(m_file, sampleNodes(), {QStringLiteral("All"), QStringLiteral("EMPTY")});
        CAddressBookDlg dlg(nullptr, m_file);
        // Start from a narrowed list, so "changes nothing" shows.
        dlg.nameField()->setText(QStringLiteral("de"));
        QCOMPARE(column(dlg.list(), 0), words({"00:00:00:00:00:03"}));
        QTreeWidgetItem* item = branch(dlg.tree(), branchText);
        QVERIFY(item);
        if (!child.isEmpty()) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; i < item->childCount(); ++i)
                if (item->child(i)->text(0) == child)
                    found = item->child(i);
            QVERIFY(found);
            item = found;
        }
        dlg.tree()->setCurrentItem(item);
        QCOMPARE(column(dlg.list(), 0), macs);
    }

    void nameSearch() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        QTest::keyClicks(dlg.nameField(), QStringLiteral("serv"));
        QCOMPARE(column(dlg.list(), 3), words({"SERVER01"}));
        QTest::keyClicks(dlg.nameField(), QStringLiteral("x"));
        QCOMPARE(dlg.list()->rowCount(), 0);
        dlg.nameField()->clear();
        QCOMPARE(dlg.list()->rowCount(), 3);
    }

    void addressSearch_data() {
        QTest::addColumn<QList<int>>("fields"); // -1: the field stays empty
        QTest::addColumn<QStringList>("names");
        QTest::newRow("192.168.0.0 matches as text")
            << QList<int>{192, 168, 0, 0} << words({"SERVER01", "printer"});
        QTest::newRow("whole address") << QList<int>{192, 168, 1, 5} << words({"SERVER01"});
        QTest::newRow("10.1 also finds 10.10") << QList<int>{10, 1, -1, -1} << words({"Desk"});
        QTest::newRow("left empty lists all")
            << QList<int>{-1, -1, -1, -1} << words({"SERVER01", "printer", "Desk"});
        QTest::newRow("zeros list all")
            << QList<int>{0, 0, 0, 0} << words({"SERVER01", "printer", "Desk"});
        QTest::newRow("nothing there") << QList<int>{172, -1, -1, -1} << QStringList();
    }

    void addressSearch() {
        QFETCH(QList<int>, fields);
        QFETCH(QStringList, names);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.nameField()->setText(QStringLiteral("zzz")); // empties the list first
        QCOMPARE(dlg.list()->rowCount(), 0);
        dlg.addressField()->fieldEdit(0)->setText(QStringLiteral("1")); // a change to start from
        dlg.addressField()->clear();
        for (int i = 0; i < 4; ++i)
            if (fields[i] >= 0)
                dlg.addressField()->fieldEdit(i)->setText(QString::number(fields[i]));
        QCOMPARE(column(dlg.list(), 3), names);
    }

    void addNode() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        QString shownDate;
        dlg.setDialogRunner([&](QDialog& d) {
            auto* add = qobject_cast<CAddNodeDlg*>(&d);
            if (!add)
                return int(QDialog::Rejected);
            shownDate = add->dateField()->text();
            add->macField()->setCursorPosition(0);
            QTest::keyClicks(add->macField(), QStringLiteral("00aaBB"));
            add->ipField()->setAddress(192, 168, 100, 27);
            add->nameField()->setText(QStringLiteral("NEWPC"));
            add->domainField()->setText(QStringLiteral("example.org"));
            add->descriptionField()->setPlainText(QStringLiteral("line 1\nline 2"));
            add->workgroupField()->setText(QStringLiteral("NEWWG"));
            add->locationField()->setText(QStringLiteral("Lab"));
            add->accept();
            return int(QDialog::Accepted);
        });
        dlg.nameField()->setText(QStringLiteral("zzz"));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        dlg.addNode();
        QVERIFY(m_messages->shown().isEmpty());
        const QDateTime stamp =
            QLocale::c().toDateTime(shownDate, QStringLiteral("dd MMM yyyy, HH:mm:ss"));
        QVERIFY2(stamp.isValid(), qPrintable(shownDate));
        QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime().addSecs(1));
        const QList<NodeRecord> nodes = nodesIn(m_file);
        QCOMPARE(nodes.size(), 4);
        const NodeRecord& n = nodes.last();
        QCOMPARE(n.mac, QStringLiteral("00:aa:bb:00:00:00"));
        QCOMPARE(n.ip, QStringLiteral("192.168.100.27"));
        QCOMPARE(n.subnet, QStringLiteral("192.168.100.0"));
        QCOMPARE(n.ipv6, QStringLiteral("0000:0000:0000:0000:0000:0000:0000:0000"));
        QCOMPARE(n.name, QStringLiteral("NEWPC"));
        QCOMPARE(n.domainName, QStringLiteral("example.org"));
        QCOMPARE(n.description, QStringLiteral("line 1\nline 2"));
        QCOMPARE(n.date, shownDate);
        QCOMPARE(n.type, QStringLiteral("-"));
        // The list shows every node again and the tree has the new names.
        QCOMPARE(dlg.list()->rowCount(), 4);
        QVERIFY(childTexts(dlg.tree(), QStringLiteral("By Workgroup"))
                    .contains(QStringLiteral("NEWWG")));
        QVERIFY(childTexts(dlg.tree(), QStringLiteral("By Ip Range"))
                    .contains(QStringLiteral("192.168.100.0")));
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Location")), words({"Hall", "Lab"}));
    }

    // Nodes added without touching the MAC field share "00:00:00:00:00:00":
    // the second is refused and nothing of it is kept.
    void addDuplicateFails() {
        CAddressBookDlg dlg(nullptr, m_file);
        int runs = 0;
        dlg.setDialogRunner([&](QDialog& d) {
            auto* add = qobject_cast<CAddNodeDlg*>(&d);
            add->workgroupField()->setText(QStringLiteral("WG%1").arg(++runs));
            add->accept();
            return int(QDialog::Accepted);
        });
        dlg.addNode();
        QVERIFY(m_messages->shown().isEmpty());
        dlg.nameField()->setText(QStringLiteral("zzz"));
        dlg.addNode();
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown()[0].text,
                 QStringLiteral("Error adding new node\nMAC already in database?"));
        QCOMPARE(m_messages->shown()[0].caption, QStringLiteral("Addition Failed"));
        QCOMPARE(m_messages->shown()[0].icon, MessageService::Icon::Warning);
        QCOMPARE(macsIn(m_file), words({"00:00:00:00:00:00"}));
        QCOMPARE(groupsIn(m_file, GroupTable::Workgroup), words({"WG1"}));
        // The list is not reloaded after a failure.
        QCOMPARE(dlg.list()->rowCount(), 0);
    }

    void addCancelledWritesNothing() {
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.setDialogRunner([](QDialog&) { return int(QDialog::Rejected); });
        dlg.addNode();
        QVERIFY(nodesIn(m_file).isEmpty());
        QVERIFY(m_messages->shown().isEmpty());
    }

    void editNode() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        NodeRecord shown;
        bool macReadOnly = false;
        bool domainReadOnly = false;
        QString shownDomain;
        dlg.setDialogRunner([&](QDialog& d) {
            auto* info = qobject_cast<CNodeInfoDlg*>(&d);
            if (!info)
                return int(QDialog::Rejected);
            shown = info->node();
            macReadOnly = info->macField()->isReadOnly();
            shownDomain = info->domainField()->text();
            domainReadOnly = info->domainField()->isReadOnly();
            info->ipField()->setText(QStringLiteral("not checked"));
            info->nameField()->setText(QStringLiteral("RENAMED"));
            info->subnetField()->setText(QStringLiteral("free text"));
            info->workgroupField()->setText(QStringLiteral("BRANDNEW"));
            return int(QDialog::Accepted);
        });
        // Several rows selected: the one with the highest index is edited.
        selectRows(dlg.list(), {0, 2});
        dlg.editNode();
        QVERIFY(m_messages->shown().isEmpty());
        QCOMPARE(shown.mac, sampleNodes()[2].mac);
        QVERIFY(shown.date != sampleNodes()[2].date);
        QVERIFY(macReadOnly);
        // The stored domain name is shown; it cannot be changed here.
        QCOMPARE(shownDomain, sampleNodes()[2].domainName);
        QVERIFY(domainReadOnly);
        const NodeRecord stored = nodesIn(m_file)[2];
        QCOMPARE(stored.name, QStringLiteral("RENAMED"));
        QCOMPARE(stored.ip, QStringLiteral("not checked"));
        QCOMPARE(stored.subnet, QStringLiteral("free text"));
        QCOMPARE(stored.date, shown.date);
        QCOMPARE(stored.domainName, sampleNodes()[2].domainName);
        QCOMPARE(stored.type, sampleNodes()[2].type);
        QCOMPARE(nodesIn(m_file)[0], sampleNodes()[0]);
        QCOMPARE(dlg.list()->text(2, 3), QStringLiteral("RENAMED"));
        // An edit adds no group name and leaves the tree as it was.
        QVERIFY(!groupsIn(m_file, GroupTable::Workgroup).contains(QStringLiteral("BRANDNEW")));
        QVERIFY(!childTexts(dlg.tree(), QStringLiteral("By Workgroup"))
                     .contains(QStringLiteral("BRANDNEW")));
    }

    void editCancelledWritesNothing() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.setDialogRunner([](QDialog& d) {
            if (auto* info = qobject_cast<CNodeInfoDlg*>(&d))
                info->nameField()->setText(QStringLiteral("CHANGED"));
            return int(QDialog::Rejected);
        });
        selectRows(dlg.list(), {1});
        dlg.editNode();
        QCOMPARE(nodesIn(m_file), sampleNodes());
    }

    void nothingSelected_data() {
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QString>("caption");
        QTest::newRow("edit") << true << "Edit Node";
        QTest::newRow("delete") << false << "Delete";
    }

    void nothingSelected() {
        QFETCH(bool, edit);
        QFETCH(QString, caption);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        bool ran = false;
        dlg.setDialogRunner([&](QDialog&) {
            ran = true;
            return int(QDialog::Rejected);
        });
        dlg.list()->clearSelection();
        edit ? dlg.editNode() : dlg.deleteNode();
        QVERIFY(!ran);
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown()[0].text, QStringLiteral("No item selected"));
        QCOMPARE(m_messages->shown()[0].caption, caption);
        QCOMPARE(m_messages->shown()[0].icon, MessageService::Icon::Warning);
        QCOMPARE(nodesIn(m_file), sampleNodes());
    }

    // Three rows selected: only the node of the last of them in list order is
    // asked about and deleted.
    void deleteNode_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("sortedDescending");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("OK deletes only the last selected")
            << int(Answer::Ok) << false << "00:00:00:00:00:03"
            << words({"00:00:00:00:00:01", "00:00:00:00:00:02"});
        QTest::newRow("last in list order after a sort")
            << int(Answer::Ok) << true << "00:00:00:00:00:01"
            << words({"00:00:00:00:00:02", "00:00:00:00:00:03"});
        QTest::newRow("Cancel keeps everything")
            << int(Answer::Cancel) << false << "00:00:00:00:00:03"
            << words({"00:00:00:00:00:01", "00:00:00:00:00:02", "00:00:00:00:00:03"});
    }

    void deleteNode() {
        QFETCH(int, answer);
        QFETCH(bool, sortedDescending);
        QFETCH(QString, asked);
        QFETCH(QStringList, left);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        if (sortedDescending)
            dlg.list()->reportModel()->sortBy(0, false);
        selectRows(dlg.list(), {2, 0, 1});
        m_messages->answerNext(Answer(answer));
        dlg.deleteNode();
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown()[0].text, asked + QStringLiteral("\nsure?"));
        QCOMPARE(m_messages->shown()[0].caption, QStringLiteral("Delete Confirmation"));
        QCOMPARE(m_messages->shown()[0].buttons, MessageService::Buttons::OkCancel);
        QCOMPARE(m_messages->shown()[0].icon, MessageService::Icon::Question);
        QCOMPARE(macsIn(m_file), left);
        QStringList shown = column(dlg.list(), 0);
        shown.sort();
        QCOMPARE(shown, left);
    }

    // After a sort the row on screen, not the row in the table, is deleted.
    void deleteAfterSortTakesTheShownRow() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.list()->reportModel()->sortBy(3, true); // by name: Desk, SERVER01, printer (locale)
        const int row = rowOf(dlg.list(), QStringLiteral("00:00:00:00:00:02"));
        selectRows(dlg.list(), {row});
        m_messages->answerNext(Answer::Ok);
        dlg.deleteNode();
        QCOMPARE(macsIn(m_file), words({"00:00:00:00:00:01", "00:00:00:00:00:03"}));
        QCOMPARE(dlg.list()->rowCount(), 2);
        QCOMPARE(rowOf(dlg.list(), QStringLiteral("00:00:00:00:00:02")), -1);
    }

    // The node went away behind the window's back: nothing else is touched.
    void deletingAVanishedNode() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        {
            AddressDatabase other(m_file);
            QVERIFY(other.open());
            QCOMPARE(other.deleteNode(QStringLiteral("00:00:00:00:00:03")),
                     AddressDatabase::Outcome::Done);
        }
        selectRows(dlg.list(), {2});
        dlg.deleteNode();
        QCOMPARE(m_messages->shown().size(), 1);
        QVERIFY(m_messages->shown()[0].text.contains(QStringLiteral("00:00:00:00:00:03")));
        QCOMPARE(macsIn(m_file), words({"00:00:00:00:00:01", "00:00:00:00:00:02"}));
    }

    void clearDatabase_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("nodesLeft");
        QTest::newRow("yes") << int(Answer::Yes) << 0;
        QTest::newRow("no") << int(Answer::No) << 3;
    }

    void clearDatabase() {
        QFETCH(int, answer);
        QFETCH(int, nodesLeft);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        m_messages->answerNext(Answer(answer));
        dlg.clearDatabase();
        QCOMPARE(m_messages->shown().size(), 1);
        QCOMPARE(m_messages->shown()[0].text,
                 QStringLiteral("This will clear current contents of the database\nAre you sure?"));
        QCOMPARE(m_messages->shown()[0].caption, QStringLiteral("Clear Database Contents"));
        QCOMPARE(m_messages->shown()[0].buttons, MessageService::Buttons::YesNo);
        QCOMPARE(m_messages->shown()[0].icon, MessageService::Icon::Warning);
        QCOMPARE(nodesIn(m_file).size(), nodesLeft);
        QCOMPARE(dlg.list()->rowCount(), nodesLeft);
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Workgroup")).isEmpty(), nodesLeft == 0);
    }

    void dbQueryShowsOtherWindowsChanges() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        store(m_file, {node("00:00:00:00:00:04", "10.0.0.4", "LATE", "LATEWG")});
        QCOMPARE(dlg.list()->rowCount(), 3);
        QTest::mouseClick(dlg.button(CAddressBookDlg::DbQuery), Qt::LeftButton);
        QCOMPARE(dlg.list()->rowCount(), 4);
        QVERIFY(childTexts(dlg.tree(), QStringLiteral("By Workgroup"))
                    .contains(QStringLiteral("LATEWG")));
    }

    void pickedNode_data() {
        QTest::addColumn<QList<int>>("selected");
        QTest::addColumn<QStringList>("picked");
        QTest::newRow("none selected") << QList<int>{} << words({"none", "", ""});
        QTest::newRow("lowest selected row")
            << QList<int>{2, 1} << words({"00:00:00:00:00:02", "192.1680.0.1", "printer"});
    }

    void pickedNode() {
        QFETCH(QList<int>, selected);
        QFETCH(QStringList, picked);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        selectRows(dlg.list(), selected);
        dlg.reject();
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE((QStringList{dlg.pickedNode().mac, dlg.pickedNode().ip, dlg.pickedNode().name}),
                 picked);
    }

    void doubleClickPicksTheRow() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QRect r = dlg.list()->visualRect(dlg.list()->model()->index(2, 1));
        QTest::mouseClick(dlg.list()->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(dlg.list()->viewport(), Qt::LeftButton, {}, r.center());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.pickedNode().mac, QStringLiteral("00:00:00:00:00:03"));
        QCOMPARE(dlg.pickedNode().name, QStringLiteral("Desk"));
    }

    // As a picker the window tells how to pick and has OK and Cancel; Cancel
    // picks nothing even with a row selected.
    void pickerButtons_data() {
        QTest::addColumn<QDialogButtonBox::StandardButton>("button");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("picked");
        QTest::newRow("OK picks the selected row") << QDialogButtonBox::Ok << int(QDialog::Accepted)
                                                   << QStringLiteral("00:00:00:00:00:03");
        QTest::newRow("Cancel picks nothing")
            << QDialogButtonBox::Cancel << int(QDialog::Rejected) << QStringLiteral("none");
    }

    void pickerButtons() {
        QFETCH(QDialogButtonBox::StandardButton, button);
        QFETCH(int, result);
        QFETCH(QString, picked);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.setPicking(true);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(dlg.pickHint()->isVisible());
        QCOMPARE(dlg.pickHint()->text(),
                 QStringLiteral("Double-click a station, or select it and press OK"));
        // The hint is shown whole, and neither it nor the buttons cover the list.
        QVERIFY(dlg.pickHint()->width() >=
                dlg.pickHint()->fontMetrics().horizontalAdvance(dlg.pickHint()->text()));
        const QRect list(dlg.list()->mapTo(&dlg, QPoint()), dlg.list()->size());
        QVERIFY(!list.intersects(dlg.pickHint()->geometry()));
        QVERIFY(!list.intersects(dlg.pickButtons()->geometry()));
        QPushButton* b = dlg.pickButtons()->button(button);
        QVERIFY(b && b->isVisible());
        selectRows(dlg.list(), {2});
        b->click();
        QCOMPARE(dlg.result(), result);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.pickedNode().mac, picked);
    }

    // The title bar tells which book is open, never with its password.
    void titles_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("title");
        QTest::newRow("server and database")
            << QStringLiteral("postgresql://qarsilo:s3cret@db.example:5433/book")
            << QStringLiteral("Network Address Book - book on db.example:5433");
        QTest::newRow("password in the query")
            << QStringLiteral("postgres://qarsilo@db.example/book?password=s3cret&sslmode=require")
            << QStringLiteral("Network Address Book - book on db.example");
        QTest::newRow("host and database in the query")
            << QStringLiteral("postgresql:///?host=db.example&dbname=book&password=s3cret")
            << QStringLiteral("Network Address Book - book on db.example");
    }

    void titles() {
        QFETCH(QString, location);
        QFETCH(QString, title);
        QCOMPARE(addressBookTitle(location), title);
        QVERIFY(!addressBookTitle(location).contains(QLatin1String("s3cret")));
    }

    void contextMenus_data() {
        QTest::addColumn<bool>("onTree");
        QTest::addColumn<bool>("withSelection");
        QTest::addColumn<QString>("menuName");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("list with a selection")
            << false << true << "ListMenu" << words({"New", "", "Edit", "Delete"});
        QTest::newRow("list without") << false << false << "ListMenuMin" << words({"New"});
        QTest::newRow("tree") << true << false << "TreeMenu" << words({"Edit"});
    }

    void contextMenus() {
        QFETCH(bool, onTree);
        QFETCH(bool, withSelection);
        QFETCH(QString, menuName);
        QFETCH(QStringList, items);
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        selectRows(dlg.list(), withSelection ? QList<int>{0} : QList<int>{});
        QAbstractItemView* view = onTree ? static_cast<QAbstractItemView*>(dlg.tree()) : dlg.list();
        const QPoint at = onTree ? QPoint(5, 5) : QPoint(5, view->viewport()->height() - 3);
        Q_EMIT view->customContextMenuRequested(at);
        QMenu* menu = dlg.contextMenu();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), menuName);
        QStringList shown;
        for (QAction* a : menu->actions())
            shown << (a->isSeparator() ? QString() : a->text());
        QCOMPARE(shown, items);
        menu->close();
    }

    void treeMenuRunsTheGroupEditorThenRebuilds() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        bool ranEditor = false;
        dlg.setDialogRunner([&](QDialog& d) {
            auto* editor = qobject_cast<CGroupEditorDlg*>(&d);
            if (!editor)
                return int(QDialog::Rejected);
            ranEditor = true;
            editor->setPrompt([](QWidget*, const QString&) { return QStringLiteral("abc"); });
            editor->addTo(GroupTable::Subnet);
            return int(QDialog::Accepted);
        });
        Q_EMIT dlg.tree()->customContextMenuRequested(QPoint(5, 5));
        QVERIFY(dlg.contextMenu());
        dlg.contextMenu()->actions().first()->trigger();
        QVERIFY(ranEditor);
        QVERIFY(
            childTexts(dlg.tree(), QStringLiteral("By Ip Range")).contains(QStringLiteral("abc")));
    }

    void autodiscovery_data() {
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("rows");
        QTest::newRow("closed: reload") << int(QDialog::Rejected) << 4;
        QTest::newRow("other result: nothing") << int(QDialog::Accepted) << 0;
    }

    void autodiscovery() {
        QFETCH(int, result);
        QFETCH(int, rows);
        store(m_file, sampleNodes());
        QWidget* runOver = nullptr;
        CAddressBookDlg::setAutodiscoveryRunner([&](QWidget* parent) {
            runOver = parent;
            store(m_file, {node("00:00:00:00:00:04", "10.0.0.4", "FOUND")});
            return result;
        });
        CAddressBookDlg dlg(nullptr, m_file);
        QVERIFY(dlg.button(CAddressBookDlg::Autodiscover)->isEnabled());
        dlg.nameField()->setText(QStringLiteral("zzz"));
        QTest::mouseClick(dlg.button(CAddressBookDlg::Autodiscover), Qt::LeftButton);
        QCOMPARE(runOver, &dlg);
        QCOMPARE(dlg.list()->rowCount(), rows);
        CAddressBookDlg::setAutodiscoveryRunner({});
    }

    // Someone else's file of that name, a damaged book, a book another program
    // is writing to (its write lock held): what cannot be done is reported, and
    // every command leaves the file byte for byte as it was.
    void unusableFileIsReported_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("reportedAtOpen");
        QTest::addColumn<int>("rows");
        QTest::newRow("someone else's file") << QStringLiteral("jet") << true << 0;
        QTest::newRow("damaged") << QStringLiteral("damaged") << true << 0;
        QTest::newRow("another program writing") << QStringLiteral("writing") << false << 3;
    }
    void unusableFileIsReported() {
        QFETCH(QString, kind);
        QFETCH(bool, reportedAtOpen);
        QFETCH(int, rows);
        if (kind == QLatin1String("jet")) {
            QFile f(m_file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("\x00\x01\x00\x00Standard Jet DB", 19) + QByteArray(4096, 'J'));
        } else {
            store(m_file, sampleNodes());
        }
        if (kind == QLatin1String("damaged")) {
            // Garbage over every page after the schema's.
            QFile f(m_file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.seek(4096));
            f.write(QByteArray(int(f.size()) - 4096, '\x5a'));
        }
        QByteArray content;
        {
            QFile f(m_file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            content = f.readAll();
        }
        const QStringList files = QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden);
        std::optional<QSqlDatabase> writer;
        if (kind == QLatin1String("writing")) {
            writer = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            writer->setDatabaseName(m_file);
            QVERIFY(writer->open());
            QSqlQuery q(*writer);
            QVERIFY(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO node (MAC) VALUES ('uncommitted')")));
        }
        {
            CAddressBookDlg dlg(nullptr, m_file);
            QCOMPARE(m_messages->shown().isEmpty(), !reportedAtOpen);
            if (reportedAtOpen) {
                QVERIFY(!m_messages->shown()[0].text.isEmpty());
                QCOMPARE(m_messages->shown()[0].caption, MessageService::applicationTitle());
            }
            QCOMPARE(dlg.list()->rowCount(), rows);
            QCOMPARE(dlg.tree()->topLevelItemCount(), 4);
            dlg.setDialogRunner([](QDialog& d) {
                if (auto* add = qobject_cast<CAddNodeDlg*>(&d))
                    add->accept();
                return int(QDialog::Accepted);
            });
            const qsizetype before = m_messages->shown().size();
            m_messages->answerNext(Answer::Yes);
            dlg.clearDatabase();
            dlg.addNode();
            dlg.reloadAll();
            QCOMPARE(dlg.list()->rowCount(), rows); // nothing cleared, nothing added
            QTest::keyClicks(dlg.nameField(), QStringLiteral("a"));
            QVERIFY(m_messages->shown().size() >= before + 2);
        }
        if (writer) {
            writer->rollback();
            writer.reset();
            QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        }
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), files);
    }

    // A file whose node table lacks a column cannot be listed: the operator
    // is told with the text for a statement that cannot be set up.
    void nodeTableWithoutAColumn() {
        QVERIFY(rawSql(m_file, {QStringLiteral("CREATE TABLE node (MAC TEXT UNIQUE, IP TEXT, "
                                               "IPv6 TEXT, NAME TEXT, WORKGROUP TEXT, "
                                               "DOMAINNAME TEXT, DATE TEXT, DESCRIPTION TEXT, "
                                               "LOCATION TEXT, SUBNET TEXT)"),
                                QStringLiteral("INSERT INTO node (MAC) VALUES ('m1')"),
                                QStringLiteral("CREATE TABLE workgrouptree (WORKGROUP TEXT)"),
                                QStringLiteral("INSERT INTO workgrouptree VALUES ('WG')")}));
        CAddressBookDlg dlg(nullptr, m_file);
        QCOMPARE(m_messages->shown().size(), 1);
        // The text as it stands, the file it is about, and the error icon.
        QCOMPARE(m_messages->shown()[0].text,
                 QStringLiteral("Can't create an instance of Recordset\n\nAddress book: ") +
                     QFileInfo(m_file).absoluteFilePath());
        QCOMPARE(m_messages->shown()[0].caption, MessageService::applicationTitle());
        QCOMPARE(m_messages->shown()[0].icon, MessageService::Icon::Error);
        QCOMPARE(dlg.list()->rowCount(), 0);
        // The group tables are fine and show.
        QCOMPARE(childTexts(dlg.tree(), QStringLiteral("By Workgroup")), words({"WG"}));
    }

    // The table is read when the window opens and again only after something
    // was written; searches and the tree filter the rows already read, and
    // still show what another window saved a moment ago.
    void searchesReadOnlyWhatChanged() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        const int opened = dlg.snapshot().reads();
        QTest::keyClicks(dlg.nameField(), QStringLiteral("ser"));
        QCOMPARE(column(dlg.list(), 3), words({"SERVER01"}));
        dlg.nameField()->clear();
        dlg.addressField()->fieldEdit(0)->setText(QStringLiteral("10"));
        QCOMPARE(column(dlg.list(), 3), words({"Desk"}));
        dlg.addressField()->clear();
        QTreeWidgetItem* lab = branch(dlg.tree(), QStringLiteral("By Location"))->child(1);
        QCOMPARE(lab->text(0), QStringLiteral("Lab"));
        dlg.tree()->setCurrentItem(lab);
        QCOMPARE(column(dlg.list(), 3), words({"SERVER01", "Desk"}));
        QCOMPARE(dlg.snapshot().reads(), opened);

        // Another window adds a node: the next keystroke shows it.
        store(m_file, {node("00:00:00:00:00:04", "10.0.0.4", "Second server")});
        QTest::keyClicks(dlg.nameField(), QStringLiteral("se"));
        QCOMPARE(column(dlg.list(), 3), words({"SERVER01", "Second server"}));
        QCOMPARE(dlg.snapshot().reads(), opened + 1);
        QTest::keyClick(dlg.nameField(), Qt::Key_Backspace);
        QCOMPARE(dlg.snapshot().reads(), opened + 1);

        // "db query" reads the file anew.
        dlg.reloadAll();
        QCOMPARE(dlg.snapshot().reads(), opened + 2);
        QCOMPARE(dlg.list()->rowCount(), 4);
    }

    // An edit or a delete made here is applied to the rows read before, not
    // read again; the list and the file agree afterwards.
    void ownEditAndDeleteNeedNoRead() {
        store(m_file, sampleNodes());
        CAddressBookDlg dlg(nullptr, m_file);
        const int opened = dlg.snapshot().reads();
        dlg.setDialogRunner([](QDialog& d) {
            if (auto* info = qobject_cast<CNodeInfoDlg*>(&d))
                info->nameField()->setText(QStringLiteral("Renamed"));
            return int(QDialog::Accepted);
        });
        selectRows(dlg.list(), {0});
        dlg.editNode();
        selectRows(dlg.list(), {1});
        m_messages->answerNext(Answer::Ok);
        dlg.deleteNode();
        QTest::keyClicks(dlg.nameField(), QStringLiteral("r"));
        QCOMPARE(column(dlg.list(), 0), words({"00:00:00:00:00:01"}));
        dlg.nameField()->clear();
        QCOMPARE(dlg.snapshot().reads(), opened);
        QStringList shownNames = column(dlg.list(), 3);
        QStringList storedNames;
        for (const NodeRecord& n : nodesIn(m_file))
            storedNames << n.name;
        QCOMPARE(shownNames, storedNames);
        QCOMPARE(storedNames, words({"Renamed", "Desk"}));
        for (int r = 0; r < dlg.list()->rowCount(); ++r)
            QCOMPARE(dlg.list()->reportModel()->rowTexts(r), nodesIn(m_file)[r].texts());
    }

    void columnWidthsAreKept() {
        {
            CAddressBookDlg dlg(nullptr, m_file);
            dlg.list()->setColumnWidth(7, 333);
            dlg.reject();
        }
        CAddressBookDlg again(nullptr, m_file);
        QCOMPARE(again.list()->columnWidth(7), 333);
        QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qarsilo"),
                  QStringLiteral("qarsilo"))
            .remove(QStringLiteral("ListCtrls"));
    }

    // Tools > Address Book opens this window on the working directory's file.
    void theMainFrameOpensIt() {
        SettingsStore store(m_dir->filePath(QStringLiteral("s.ini")));
        store.writeString(setting::adapterName, QStringLiteral("eth0"));
        CqarsiloApp::Environment env;
        env.settings = store;
        env.defaultDevice = [] { return QString(); };
        CqarsiloApp application(env);
        QVERIFY(application.initInstance());
        CMainFrame* frame = application.mainFrame();
        frame->updateCommandUi();
        QVERIFY(frame->action(cmd::AddressBook)->isEnabled());
        AddressDatabase::setDefaultFileName(m_file);
        QString shown;
        QTimer::singleShot(0, frame, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                shown = modal->windowTitle();
                modal->close();
            }
        });
        QVERIFY(frame->sendCommand(cmd::AddressBook));
        AddressDatabase::setDefaultFileName(QString());
        QCOMPARE(shown,
                 QStringLiteral("Network Address Book - ") + QFileInfo(m_file).absoluteFilePath());
        QVERIFY(QFile::exists(m_file));
    }

private:
    QTemporaryDir m_settingsDir;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_file;
    std::unique_ptr<ScriptedMessageService> m_messages;
};

QTEST_MAIN(TestAddressBookDlg)
#include "tst_address_book_dlg.moc"
