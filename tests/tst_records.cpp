// The update records: store URLs and their masking; every field through SQLite; migrations from
// version 1; a duplicate id; the spool while the file is locked; four processes writing one
// store at once; a real PostgreSQL server stopped and started under a writer; the history view.

#include "app/dialog.h"
#include "app/historydialog.h"
#include "records/recordkeeper.h"
#include "records/recordschema.h"
#include "records/recordtablemodel.h"
#include "samplerecords.h"
#include "testsettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kProcessMs = 60000;
constexpr int kFlushMs = 20000;

QJsonObject json(const UpdateRecord &record)
{
    return Records::toJson(record);
}

// Runs a program to its end in dir; its exit code, -1 when it did not run or end in time.
int run(const QStringList &command, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForFinished(kProcessMs);
    return ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A PostgreSQL cluster of its own in a scratch folder, on a Unix socket there and no TCP, run as
// nobody when the tests run as root (the server refuses root).
class PostgresServer
{
public:
    QString why; // why there is no server, when there is none

    bool init()
    {
        const QString initdb = m_bin + u"/initdb"_s;
        if (!QFile::exists(initdb) || !QSqlDatabase::isDriverAvailable(u"QPSQL"_s)) {
            why = u"PostgreSQL 15 or Qt's QPSQL driver is not installed (scripts/setup.sh "
                  "installs postgresql and libqt6sql6-psql)"_s;
            return false;
        }
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::chown(qPrintable(m_dir.path()), nobody->pw_uid, nobody->pw_gid) != 0) {
                why = u"cannot hand the scratch folder to the user nobody"_s;
                return false;
            }
            m_asUser = {u"runuser"_s, u"-u"_s, u"nobody"_s, u"--"_s};
        }
        if (run(m_asUser + QStringList{initdb, u"-D"_s, data(), u"-U"_s, u"fwtest"_s, u"-A"_s,
                                       u"trust"_s, u"--no-locale"_s, u"-E"_s, u"UTF8"_s,
                                       u"--no-sync"_s},
                m_dir.path()) != 0) {
            why = u"initdb failed"_s;
            return false;
        }
        return start();
    }
    bool start()
    {
        return pgCtl({u"-o"_s,
                      u"-k %1 -c listen_addresses='' -p 5432 -c fsync=off"_s.arg(m_dir.path()),
                      u"-l"_s, m_dir.filePath(u"log"_s), u"start"_s});
    }
    bool stop() { return pgCtl({u"-m"_s, u"fast"_s, u"stop"_s}); }
    QString url() const
    {
        return u"postgresql://fwtest@%1:5432/postgres"_s.arg(
            QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())));
    }
    ~PostgresServer()
    {
        if (QFile::exists(data() + u"/postmaster.pid"_s))
            pgCtl({u"-m"_s, u"immediate"_s, u"stop"_s});
    }

private:
    QString data() const { return m_dir.filePath(u"data"_s); }
    bool pgCtl(const QStringList &args)
    {
        return run(m_asUser +
                       QStringList{m_bin + u"/pg_ctl"_s, u"-D"_s, data(), u"-w"_s, u"-t"_s,
                                   u"60"_s} +
                       args,
                   m_dir.path()) == 0;
    }
    QTemporaryDir m_dir;
    QString m_bin = u"/usr/lib/postgresql/15/bin"_s;
    QStringList m_asUser;
};

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        usePrivateSettingsFolder();
        RecordKeeper::setTimingsForTesting({500ms, 200ms, 2000ms});
        Dialog::setPortEnumerator([] { return QList<PortListing>(); });
        m_postgres = m_pg.init();
    }

    void urlIsRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("identity"); // empty: refused
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("password");
        const auto row = [](const char *name, const QString &text, const QString &identity,
                            const QString &host = QString(), const QString &password = QString()) {
            QTest::newRow(name) << text << identity << host << password;
        };
        row("a SQLite file by its absolute path, cleaned and percent-decoded",
            u"SQLITE:///tmp/a%20b/../r.sqlite"_s, u"sqlite:///tmp/r.sqlite"_s);
        row("a SQLite path that is not absolute is refused", u"sqlite://r.sqlite"_s, {});
        row("a server with user, port and database", u"postgresql://line@db.lan:5433/records"_s,
            u"postgresql://line@db.lan:5433/records"_s, u"db.lan"_s);
        row("a password is read but left out of the identity; %40 is an @ in it",
            u"postgresql://line:s%40c:r@db.lan/records"_s, u"postgresql://line@db.lan/records"_s,
            u"db.lan"_s, u"s@c:r"_s);
        row("a socket folder written percent-encoded",
            u"postgresql://line@%2Frun%2Fpg:5432/records"_s,
            u"postgresql://line@%2Frun%2Fpg:5432/records"_s, u"/run/pg"_s);
        row("a socket folder as the host parameter names the same store",
            u"postgres://line@/records?host=%2Frun%2Fpg&port=5432"_s,
            u"postgresql://line@%2Frun%2Fpg:5432/records"_s, u"/run/pg"_s);
        row("an IPv6 address in brackets, sslmode and a service-file entry",
            u"postgresql://[::1]:5432/?sslmode=require&service=line"_s,
            u"postgresql://[::1]:5432/?sslmode=require&service=line"_s, u"::1"_s);
        row("a port out of range is refused", u"postgresql://db.lan:65536/records"_s, {});
        row("a password parameter is refused (libpq's password file holds it)",
            u"postgresql://db.lan/records?password=x"_s, {});
        row("a service name that would add options is refused",
            u"postgresql://db.lan/records?service=a%20host%3Devil"_s, {});
        row("a line feed in the user is refused", u"postgresql://u%0A@db.lan/records"_s, {});
        row("another scheme is refused", u"mysql://db.lan/records"_s, {});
    }
    void urlIsRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, identity);
        const StoreUrl url = parseStoreUrl(text);
        QCOMPARE(url.isValid(), !identity.isEmpty());
        QCOMPARE(url.error.isEmpty(), url.isValid());
        QCOMPARE(url.identity(), identity);
        if (url.isValid()) {
            QTEST(url.host, "host");
            QTEST(url.password, "password");
        }
    }

    void passwordIsMasked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("user:password@ shows as user:***@")
            << u"postgresql://line:pw@db.lan/records"_s
            << u"postgresql://line:***@db.lan/records"_s;
        QTest::newRow("an @ inside the password is masked with it")
            << u"postgresql://line:p@ss@db.lan:5432/records"_s
            << u"postgresql://line:***@db.lan:5432/records"_s;
        QTest::newRow("a password parameter is masked, the others stay")
            << u"postgresql://db.lan/r?password=pw&sslmode=require"_s
            << u"postgresql://db.lan/r?password=***&sslmode=require"_s;
        QTest::newRow("a URL without password, or an @ and : in a path, stay as they are")
            << u"sqlite:///tmp/a:b@c.sqlite"_s << u"sqlite:///tmp/a:b@c.sqlite"_s;
    }
    void passwordIsMasked()
    {
        QFETCH(QString, text);
        QTEST(maskPassword(text), "shown");
    }

    // Every field through JSON and through the store; null and empty text stay apart; a record
    // that arrives twice is kept once, as it first came.
    void everyFieldComesBackOnce()
    {
        UpdateRecord r = sampleRecord(9); // a failure: nothing read back after it
        r.identBefore = uR"(TM\x0d\x0a\x01\)"_s; // control bytes as the worker escapes them
        r.usbSerial = u""_s;
        QVERIFY(r.identAfter.isNull());
        UpdateRecord fromJson;
        QVERIFY(Records::fromJson(json(r), &fromJson));
        QCOMPARE(json(fromJson), json(r));

        RecordStore store;
        QVERIFY2(store.open(sqlite(u"fields"_s)), qPrintable(store.errorString()));
        UpdateRecord again = r;
        again.outcome = u"success"_s;
        QVERIFY2(store.append(r) && store.append(again), qPrintable(store.errorString()));
        QCOMPARE(store.count({}), 1);
        const QList<UpdateRecord> back = store.query({}, {}, 10);
        QCOMPARE(back.size(), 1);
        QCOMPARE(json(back.first()), json(r));
    }

    // A database made by the first version: its record is read with the later fields empty, new
    // records carry them; a database from a newer program is read but not written.
    void migratesFromVersion1()
    {
        const QString url = sqlite(u"v1"_s);
        QCOMPARE(
            execute(url, {"CREATE TABLE schema_version (version INTEGER NOT NULL,"
                          " writable_by INTEGER NOT NULL)",
                          "INSERT INTO schema_version VALUES (1, 1)",
                          "CREATE TABLE update_records (id TEXT PRIMARY KEY NOT NULL,"
                          " started_at TEXT NOT NULL, ended_at TEXT, station TEXT, program TEXT,"
                          " program_version TEXT, os_user TEXT, port TEXT, usb_serial TEXT,"
                          " vid_pid TEXT, ident_before TEXT, maker TEXT, model TEXT,"
                          " unit_serial TEXT, version_before TEXT, image_name TEXT,"
                          " image_size INTEGER, image_sha256 TEXT, image_check TEXT,"
                          " start_command TEXT, outcome TEXT, reason_code TEXT, reason TEXT,"
                          " bytes_sent INTEGER, duration_ms INTEGER, rate_kbps REAL)",
                          "INSERT INTO update_records (id, started_at, unit_serial, outcome) VALUES"
                          " ('6f1c1a52-3f0e-4a8e-9d1b-2b8e4c7a9d10', '2025-03-01T10:00:00.000Z',"
                          " 'SN00001', 'success')"}),
            1);
        RecordStore store;
        QVERIFY2(store.open(url), qPrintable(store.errorString()));
        const UpdateRecord fresh = sampleRecord(1);
        QVERIFY2(store.append(fresh), qPrintable(store.errorString()));
        const QList<UpdateRecord> back = store.query({}, {RecordOrder::Time, true}, 10);
        QCOMPARE(back.size(), 2);
        QCOMPARE(back[0].unitSerial, u"SN00001"_s);
        QVERIFY(back[0].versionAfter.isNull() && !back[0].versionConfirmed);
        QCOMPARE(json(back[1]), json(fresh));

        // A newer program that older ones must not write to marks the database so.
        QCOMPARE(execute(url, {"UPDATE schema_version SET version = 9, writable_by = 9"
                               " WHERE version = 2"}),
                 1);
        RecordStore older;
        QVERIFY(older.open(url) && !older.isWritable());
        QVERIFY(!older.append(sampleRecord(2)));
        QVERIFY2(older.errorString().contains(u"较新"_s), qPrintable(older.errorString()));
        QCOMPARE(older.count({}), 2);
    }

    // The file is locked by another writer: the append gives up in time and spools the record,
    // after a line that a crash cut short; once the lock is gone the record arrives (late, and
    // again from the spool) and counts once, and only the cut line stays in the spool.
    void lockedFileSpoolsAndFlushesOnce()
    {
        const QString url = sqlite(u"locked"_s);
        const QString spool = m_dir.filePath(u"locked-spool.jsonl"_s);
        QCOMPARE(execute(url, {"CREATE TABLE lock (x)"}), 0);
        const auto spooled = [&] {
            QFile file(spool);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QFile cut(spool);
        QVERIFY(cut.open(QIODevice::WriteOnly) && cut.write("{\"sto") == 5);
        cut.close();
        QSqlDatabase blocker = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"blocker"_s);
        blocker.setDatabaseName(parseStoreUrl(url).path);
        QVERIFY(blocker.open() && QSqlQuery(blocker).exec(u"BEGIN EXCLUSIVE"_s));
        {
            RecordKeeper keeper(url, spool);
            QSignalSpy flushed(&keeper, &RecordKeeper::spoolFlushed);
            QElapsedTimer clock;
            clock.start();
            const RecordKeeper::Result result = keeper.append(sampleRecord(3));
            QCOMPARE_LT(clock.elapsed(), RecordKeeper::kAppendLimit.count());
            QCOMPARE(result.written, RecordKeeper::Written::Spooled);
            QVERIFY(spooled().startsWith("{\"sto\n{\"record\":{"));
            QVERIFY(QSqlQuery(blocker).exec(u"ROLLBACK"_s));
            QTRY_VERIFY_WITH_TIMEOUT(!flushed.isEmpty() && flushed.last().at(1).toInt() == 0 &&
                                         spooled() == "{\"sto\n",
                                     kFlushMs);
        }
        blocker.close();
        blocker = QSqlDatabase();
        QSqlDatabase::removeDatabase(u"blocker"_s);
        RecordStore store;
        QVERIFY(store.open(url));
        QCOMPARE(store.count({}), 1);
    }

    // Four processes append 50 records each to one store at once: all 200 arrive.
    void fourWritersLoseNothing_data()
    {
        QTest::addColumn<bool>("postgres");
        QTest::newRow("one SQLite file") << false;
        QTest::newRow("one PostgreSQL database") << true;
    }
    void fourWritersLoseNothing()
    {
        QFETCH(bool, postgres);
        if (postgres && !m_postgres)
            QSKIP(qPrintable(m_pg.why));
        const QString url = postgres ? m_pg.url() : sqlite(u"four"_s);
        const QString spool = m_dir.filePath(u"four-spool.jsonl"_s);
        RecordStore store;
        QVERIFY2(store.open(url), qPrintable(store.errorString()));
        const qint64 before = store.count({});
        QList<QProcess *> writers;
        for (int i = 0; i < 4; ++i) {
            writers << new QProcess(this);
            writers.last()->setProcessChannelMode(QProcess::ForwardedChannels);
            writers.last()->start(
                QStringLiteral(FWRECORDFILL_PATH),
                {u"--spool"_s, spool, u"--first"_s, QString::number(i * 50), url, u"50"_s});
        }
        for (QProcess *writer : std::as_const(writers)) {
            QVERIFY(writer->waitForFinished(kProcessMs));
            QCOMPARE(writer->exitCode(), 0);
            delete writer;
        }
        // What a writer had to spool arrives when the next keeper starts.
        RecordKeeper keeper(url, spool);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spool), kFlushMs);
        QCOMPARE(store.count({}), before + 200);
    }

    // The server stops under a running keeper: the append returns in time, the record waits in
    // the spool, and arrives exactly once when the server is back.
    void postgresStoppedAndStarted()
    {
        if (!m_postgres)
            QSKIP(qPrintable(m_pg.why));
        const QString spool = m_dir.filePath(u"pg-spool.jsonl"_s);
        const UpdateRecord first = sampleRecord(700001, 1000000);
        const UpdateRecord second = sampleRecord(700002, 1000000);
        RecordKeeper keeper(m_pg.url(), spool);
        QCOMPARE(keeper.append(first).written, RecordKeeper::Written::Stored);
        QVERIFY(m_pg.stop());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(keeper.append(second).written, RecordKeeper::Written::Spooled);
        QCOMPARE_LT(clock.elapsed(), RecordKeeper::kAppendLimit.count());
        QVERIFY(m_pg.start());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(spool), kFlushMs);
        RecordStore store;
        QVERIFY2(store.open(m_pg.url()), qPrintable(store.errorString()));
        for (const UpdateRecord &record : {first, second}) {
            RecordFilter unit;
            unit.unitSerial = record.unitSerial;
            const QList<UpdateRecord> back = store.query(unit, {}, 10);
            QCOMPARE(back.size(), 1);
            QCOMPARE(json(back.first()), json(record));
        }
    }

    // Ctrl+H opens the history of the store the settings name: a page of rows at first, more as
    // it scrolls; filters, sorting, copying a row and the CSV export of the filtered records.
    void historyView()
    {
        const QString url = sqlite(u"history"_s);
        QList<UpdateRecord> records;
        for (int n = 0; n < 450; ++n)
            records << sampleRecord(n, 50);
        {
            RecordStore store;
            QVERIFY(store.open(url) && store.append(records));
        }
        QSettings(u"YourCompany"_s, u"YourApp"_s).setValue(u"recordsUrl"_s, url);
        Dialog window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto *commandLine = window.findChild<QLineEdit *>(u"cmdEdit"_s);
        commandLine->setFocus();
        QTest::keyClick(commandLine, Qt::Key_H, Qt::ControlModifier);
        auto *history = window.findChild<HistoryDialog *>();
        QVERIFY(history);
        QTRY_VERIFY(history->isVisible());
        auto *table = history->findChild<QTableView *>(u"historyTable"_s);
        auto *count = history->findChild<QLabel *>(u"historyCount"_s);
        RecordTableModel *model = history->model();
        QCOMPARE(model->rowCount(), RecordTableModel::kPageSize);
        QCOMPARE(count->text(), u"共 450 条记录"_s);
        table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
        QTRY_COMPARE(model->rowCount(), 2 * RecordTableModel::kPageSize);
        for (int row : {0, RecordTableModel::kPageSize}) { // the second page goes on from the first
            QCOMPARE(
                model->index(row, RecordTableModel::Time).data().toString(),
                records[449 - row].startedUtc.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s));
        }

        auto *serial = history->findChild<QLineEdit *>(u"serialFilter"_s);
        serial->setText(u"SN00009"_s);
        Q_EMIT serial->editingFinished();
        QCOMPARE(model->rowCount(), 9);
        QCOMPARE(model->index(0, RecordTableModel::Unit).data().toString(), u"TM-1 SN00009"_s);
        QCOMPARE(model->index(0, RecordTableModel::Version).data().toString(), u"1.0.38 → ?"_s);
        QCOMPARE(model->index(0, RecordTableModel::Result).data().toString(),
                 u"失败：设备响应超时"_s);
        serial->clear();
        Q_EMIT serial->editingFinished();
        history->findChild<QComboBox *>(u"resultFilter"_s)->setCurrentIndex(2); // 失败
        QCOMPARE(count->text(), u"共 45 条记录"_s);
        table->sortByColumn(RecordTableModel::Time, Qt::AscendingOrder);
        QCOMPARE(model->index(0, RecordTableModel::Port).data().toString(), u"/dev/ttyUSB1"_s);

        table->selectRow(0);
        QTest::keySequence(table, QKeySequence::Copy);
        QCOMPARE(QApplication::clipboard()->text(), model->rowText(0));
        QVERIFY(model->rowText(0).contains(u"TM-1 SN00009\t1.0.38 → ?\tapp-1.0.39.bin ("_s));

        // Port and date: the failures on ttyUSB1 that started on the first one's local day.
        history->findChild<QComboBox *>(u"portFilter"_s)->setCurrentText(u"/dev/ttyUSB1"_s);
        const QDate day = records[9].startedUtc.toLocalTime().date();
        history->findChild<QDateEdit *>(u"fromDate"_s)->setDate(day);
        history->findChild<QDateEdit *>(u"untilDate"_s)->setDate(day);
        history->findChild<QCheckBox *>(u"dateFilter"_s)->setChecked(true);
        const auto expected = std::count_if(records.begin(), records.end(), [&](auto &r) {
            return r.outcome == u"failed"_s && r.port == u"/dev/ttyUSB1"_s &&
                   r.startedUtc.toLocalTime().date() == day;
        });
        QCOMPARE(model->rowCount(), int(expected));

        const QString csv = m_dir.filePath(u"failed.csv"_s);
        QVERIFY(history->exportTo(csv));
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 1 + expected + 1); // header, rows, nothing after the last CR LF
        QCOMPARE(lines[0], "\xEF\xBB\xBF" + Records::csvHeader().toUtf8() + '\r');
        QCOMPARE(lines[1], (Records::csvRow(records[9]) + u"\r"_s).toUtf8());
    }

private:
    // Runs the statements on the file of a SQLite URL through a connection of the test's own;
    // the rows the last one changed, -1 when one failed.
    static int execute(const QString &url, const QList<const char *> &statements)
    {
        int changed = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"test"_s);
            db.setDatabaseName(parseStoreUrl(url).path);
            QSqlQuery q(db);
            for (const char *sql : statements)
                changed = db.open() && q.exec(QLatin1String(sql)) ? q.numRowsAffected() : -1;
        }
        QSqlDatabase::removeDatabase(u"test"_s);
        return changed;
    }
    QString sqlite(const QString &name) const
    {
        return u"sqlite://"_s + m_dir.filePath(name + u".sqlite"_s);
    }

    QTemporaryDir m_dir;
    PostgresServer m_pg;
    bool m_postgres = false;
};

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
