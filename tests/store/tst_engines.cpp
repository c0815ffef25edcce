// The same cases on both engines: the encrypted file, and the lab's server when
// AQUILEVEL_TEST_SERVER names one (the test command starts a throwaway cluster for it).

#include "store/DataLocation.h"
#include "store/PostgresConnection.h"
#include "store/PostgresEngine.h"
#include "store/Schema.h"
#include "store/ServerSettings.h"
#include "store/SqlCipherConnection.h"
#include "store/Store.h"
#include "support/Fakes.h"
#include "support/ScriptedPrompter.h"
#include "support/TempDatabase.h"

#include <QtTest>

using namespace aquilevel;
using namespace aquilevel::store;

namespace {

bool onServer()
{
    return !qEnvironmentVariableIsEmpty("AQUILEVEL_TEST_SERVER");
}

ServerSettings testServer()
{
    return serverSettingsFromUrl(qEnvironmentVariable("AQUILEVEL_TEST_SERVER"));
}

// A fresh, empty experiment database on the engine under test, and a second way in
// that acts behind the store's back (another station).
struct Database {
    test::TempDatabase file;

    Database()
    {
        if (!onServer())
            return;
        auto admin = PostgresConnection::open(testServer(), PostgresEngine::dialect(), 1000);
        admin->execute(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
        PostgresEngine::create(testServer(), {});
    }

    // Lock conflicts are reported after a short wait, so a case backs off quickly.
    std::unique_ptr<Engine> engine() const
    {
        if (onServer())
            return std::make_unique<PostgresEngine>(testServer(), 50);
        return file.engine();
    }

    std::unique_ptr<Connection> other() const
    {
        if (onServer())
            return PostgresConnection::open(testServer(), PostgresEngine::dialect(), 1000);
        return SqlCipherConnection::open(file.path(), databasePassword(), false, 0);
    }
};

struct Rig {
    Database db;
    test::ScriptedPrompter prompter;
    test::RecordingPacer pacer;
    test::FixedRandom random{{0.5}};
    int gaveUp = 0;
    Store store{db.engine(), prompter, pacer, random, [this] { ++gaveUp; }};
};

void appendEvent(Store& store, const QString& subject, int eventId, const QString& eventType = QStringLiteral("Submit Clicked"))
{
    auto rs = store.OpenTable("datExperimentTrials", false, QStringLiteral("Recording data"));
    rs->addNew();
    rs->setField(QStringLiteral("Subject"), subject);
    rs->setField(QStringLiteral("Version"), QStringLiteral("Demo"));
    rs->setField(QStringLiteral("eventType"), eventType);
    rs->setField(QStringLiteral("EventID"), eventId);
    rs->setField(QStringLiteral("Trial"), 3);
    rs->setField(QStringLiteral("Date"), QDate(2026, 3, 4));
    rs->setField(QStringLiteral("Time"), QStringLiteral("10:00:05"));
    rs->setField(QStringLiteral("AmountInTank"), 0.1 + 0.2);
    rs->setField(QStringLiteral("GoalAmount"), -7.25);
    rs->setField(QStringLiteral("TotBonus"), 1e-12);
    rs->setField(QStringLiteral("IsUserInFlow"), 1);
    rs->update();
    rs->close();
}

QList<QVariantList> rows(Store& store, const QString& sql, const QVariantList& values = {})
{
    auto rs = store.OpenTable(Query(sql, values), true, QStringLiteral("test"));
    QList<QVariantList> result;
    for (; !rs->isEOF(); rs->moveNext()) {
        QVariantList row;
        for (const QString& name : rs->fieldNames())
            row.append(rs->field(name));
        result.append(row);
    }
    return result;
}

} // namespace

class TestEngines : public QObject {
    Q_OBJECT

private slots:
    void tablesHaveTheFilesColumns();
    void valuesReadBackAsTheFileGivesThem();
    void namesCompareWithoutLetterCase();
    void rowsKeepTheOrderOfWritingAndCanBeEdited();
    void aGroupIsStoredWholeOrNotAtAll();
    void anotherStationsLockIsWaitedOut();
    void aDroppedSessionStartsOverWithoutDoubling();
    void serverErrorsMapOntoTheFourClasses_data();
    void serverErrorsMapOntoTheFourClasses();
    void statementsInTheServersDialect_data();
    void statementsInTheServersDialect();
    void serverSettings_data();
    void serverSettings();
};

void TestEngines::tablesHaveTheFilesColumns()
{
    Rig rig;
    test::TempDatabase reference;
    auto file = reference.engine();
    for (const QString& table : {QStringLiteral("tblSetup"), QStringLiteral("tblScenarios"), QStringLiteral("tblLabels"),
                                 QStringLiteral("tblPasswords"), QStringLiteral("datSubject"),
                                 QStringLiteral("datExperimentTrials"), QStringLiteral("datTrialSummary"),
                                 QStringLiteral("datUserTimesSummary"), QStringLiteral("datQuestionnaire"),
                                 QStringLiteral("datSessionHold")}) {
        const QString all = QStringLiteral("select * from \"%1\"").arg(table);
        auto rs = rig.store.OpenTable(Query(all), true, QStringLiteral("test"));
        QCOMPARE(rs->fieldNames(), file->open(true).select(Query(all), false).columns);
    }
}

void TestEngines::valuesReadBackAsTheFileGivesThem()
{
    Rig rig;
    appendEvent(rig.store, QStringLiteral("O'Brien \u00e9"), 7);
    const QList<QVariantList> got =
        rows(rig.store, QStringLiteral("select Subject, EventID, Date, Time, AmountInTank, GoalAmount, TotBonus, "
                                       "IsUserInFlow, IsUserOutFlow, UserInFlow from datExperimentTrials"));
    QCOMPARE(got.size(), 1);
    const QVariantList& v = got.first();
    QCOMPARE(v.at(0), QVariant(QStringLiteral("O'Brien \u00e9")));
    QCOMPARE(v.at(1), QVariant(qint64(7)));
    QCOMPARE(v.at(2), QVariant(QStringLiteral("2026-03-04")));
    QCOMPARE(v.at(3), QVariant(QStringLiteral("10:00:05")));
    QCOMPARE(v.at(4), QVariant(0.1 + 0.2)); // every bit of the double
    QCOMPARE(v.at(5), QVariant(-7.25));
    QCOMPARE(v.at(6), QVariant(1e-12));
    QCOMPARE(v.at(7), QVariant(qint64(1))); // a flag written yes
    QCOMPARE(v.at(8), QVariant(qint64(0))); // and one left at its default
    QVERIFY(v.at(9).isNull());
}

void TestEngines::namesCompareWithoutLetterCase()
{
    Rig rig;
    appendEvent(rig.store, QStringLiteral("Anna"), 1);
    QCOMPARE(rows(rig.store, QStringLiteral("select EventID from datExperimentTrials where Subject = ? and Version = ?"),
                  {QStringLiteral("aNNA"), QStringLiteral("DEMO")})
                 .size(),
             1);
    QCOMPARE(rows(rig.store, QStringLiteral("select EventID from datExperimentTrials where Version = ? COLLATE NOCASE"),
                  {QStringLiteral("demo")})
                 .size(),
             1);
}

void TestEngines::rowsKeepTheOrderOfWritingAndCanBeEdited()
{
    Rig rig;
    for (int id : {30, 10, 20})
        appendEvent(rig.store, QStringLiteral("p"), id);
    QCOMPARE(rows(rig.store, QStringLiteral("select EventID from datExperimentTrials order by rowid")),
             (QList<QVariantList>{{qint64(30)}, {qint64(10)}, {qint64(20)}}));
    {
        auto rs = rig.store.OpenTable(Query(QStringLiteral("select * from datExperimentTrials where EventID = ?"), {10}),
                                      false, QStringLiteral("test"));
        QVERIFY(!rs->isEOF());
        rs->edit();
        rs->setField(QStringLiteral("eventType"), QStringLiteral("edited"));
        rs->update();
    }
    QCOMPARE(rows(rig.store, QStringLiteral("select eventType from datExperimentTrials order by rowid")).at(1),
             (QVariantList{QStringLiteral("edited")}));
}

void TestEngines::aGroupIsStoredWholeOrNotAtAll()
{
    Rig rig;
    {
        Store::Group dropped(rig.store);
        appendEvent(rig.store, QStringLiteral("p"), 1);
        appendEvent(rig.store, QStringLiteral("p"), 2);
    }
    QCOMPARE(rows(rig.store, QStringLiteral("select count(*) from datExperimentTrials")).first().first().toInt(), 0);
    {
        Store::Group kept(rig.store);
        appendEvent(rig.store, QStringLiteral("p"), 1);
        appendEvent(rig.store, QStringLiteral("p"), 2);
        kept.commit();
    }
    QCOMPARE(rows(rig.store, QStringLiteral("select count(*) from datExperimentTrials")).first().first().toInt(), 2);
}

void TestEngines::anotherStationsLockIsWaitedOut()
{
    Rig rig;
    auto other = rig.db.other();
    // Another station is in the middle of a write that holds the table.
    if (onServer()) {
        dynamic_cast<PostgresConnection&>(*other).execute(
            QStringLiteral("BEGIN; LOCK TABLE \"datExperimentTrials\" IN ACCESS EXCLUSIVE MODE"));
    } else {
        dynamic_cast<SqlCipherConnection&>(*other).execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    rig.pacer.atWait = 3;
    rig.pacer.action = [&] { other->commit(); };
    appendEvent(rig.store, QStringLiteral("p"), 1);
    // Three back-offs, no question, the row stored once.
    QCOMPARE(rig.pacer.waits.size(), 3);
    QVERIFY(rig.prompter.prompts().isEmpty());
    QCOMPARE(rows(rig.store, QStringLiteral("select count(*) from datExperimentTrials")).first().first().toInt(), 1);
}

void TestEngines::aDroppedSessionStartsOverWithoutDoubling()
{
    if (!onServer())
        QSKIP("a file has no session to drop");
    Rig rig;
    appendEvent(rig.store, QStringLiteral("p"), 1);
    // The server ends this station's session (a restart, a network cut).
    auto other = rig.db.other();
    dynamic_cast<PostgresConnection&>(*other).execute(
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'aquilevel' "
                       "AND pid <> pg_backend_pid() AND datname = current_database()"));
    appendEvent(rig.store, QStringLiteral("p"), 2);
    QCOMPARE(rows(rig.store, QStringLiteral("select EventID from datExperimentTrials order by rowid")),
             (QList<QVariantList>{{qint64(1)}, {qint64(2)}}));
    QVERIFY(rig.prompter.prompts().isEmpty());
}

void TestEngines::serverErrorsMapOntoTheFourClasses_data()
{
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("lost");
    QTest::addColumn<int>("kind");
    QTest::newRow("lock not available") << QByteArray("55P03") << false << int(ErrorClass::LockConflict);
    QTest::newRow("too many connections") << QByteArray("53300") << false << int(ErrorClass::LockConflict);
    QTest::newRow("serialisation failure") << QByteArray("40001") << false << int(ErrorClass::ConcurrentChange);
    QTest::newRow("deadlock") << QByteArray("40P01") << false << int(ErrorClass::ConcurrentChange);
    QTest::newRow("connection failure") << QByteArray("08006") << false << int(ErrorClass::LostHandle);
    QTest::newRow("server shut down") << QByteArray("57P01") << false << int(ErrorClass::LostHandle);
    QTest::newRow("session gone, no state") << QByteArray() << true << int(ErrorClass::LostHandle);
    QTest::newRow("unique violation") << QByteArray("23505") << false << int(ErrorClass::Other);
    QTest::newRow("disk full") << QByteArray("53100") << false << int(ErrorClass::Other);
}

void TestEngines::serverErrorsMapOntoTheFourClasses()
{
    QFETCH(QByteArray, state);
    QFETCH(bool, lost);
    QFETCH(int, kind);
    QCOMPARE(int(classifySqlState(state, lost)), kind);
}

void TestEngines::statementsInTheServersDialect_data()
{
    QTest::addColumn<QString>("sqlite");
    QTest::addColumn<QString>("server");
    QTest::newRow("names and placeholders")
        << "select max(Trial) from datTrialSummary where Subject = ? and Version = ?"
        << "select max(\"Trial\") from \"datTrialSummary\" where \"Subject\" = $1 and \"Version\" = $2";
    QTest::newRow("the labels' own lower-case version")
        << "select * from tblLabels where version=?" << "select * from \"tblLabels\" where \"version\"=$1";
    QTest::newRow("quoted names in any case, NOCASE dropped")
        << "SELECT * FROM \"DATSUBJECT\" WHERE Version = ? COLLATE NOCASE ORDER BY rowid"
        << "SELECT * FROM \"datSubject\" WHERE \"Version\" = $1  ORDER BY \"rowid\"";
    QTest::newRow("literals untouched")
        << "select 1 from datExperimentTrials where eventType='Submit Clicked' and Subject=?"
        << "select 1 from \"datExperimentTrials\" where \"eventType\"='Submit Clicked' and \"Subject\"=$1";
}

void TestEngines::statementsInTheServersDialect()
{
    QFETCH(QString, sqlite);
    QFETCH(QString, server);
    QCOMPARE(PostgresEngine::dialect().translate(sqlite), server);
}

void TestEngines::serverSettings_data()
{
    // Either a server.conf (lines) or a URL; the TLS mode it leads to, or the start of
    // the refusal.
    QTest::addColumn<QString>("conf");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("sslmode");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("another computer: TLS required") << "host = db.lab\ndatabase = a\n" << "" << "require" << "";
    QTest::newRow("this computer's socket: as libpq decides") << "host = /run/postgresql\ndatabase = a\n" << ""
                                                              << "" << "";
    QTest::newRow("the lab lowers TLS in server.conf") << "host = db.lab\ndatabase = a\nsslmode = disable\n" << ""
                                                       << "disable" << "";
    QTest::newRow("a password line") << "host = db.lab\ndatabase = a\npassword = x\n" << "" << ""
                                     << "no password in server.conf";
    QTest::newRow("a world-readable password file") << "host = db.lab\ndatabase = a\npassfile = PASSFILE\n" << ""
                                                    << "" << "The password file";
    QTest::newRow("an unknown setting") << "hots = db.lab\n" << "" << "" << "unknown setting";
    QTest::newRow("a URL to another computer") << "" << "postgresql://station@db.lab/a" << "require" << "";
    QTest::newRow("a URL that lowers TLS") << "" << "postgresql://station@db.lab/a?sslmode=disable" << ""
                                           << "The server address asks for sslmode=disable";
    QTest::newRow("a URL with a password") << "" << "postgresql://station:secret@db.lab/a" << ""
                                           << "A server address must not hold a password";
    QTest::newRow("no database") << "" << "postgresql://station@db.lab/" << "" << "The server address names no database";
}

void TestEngines::serverSettings()
{
    QFETCH(QString, conf);
    QFETCH(QString, url);
    QFETCH(QString, sslmode);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    const QString passfile = folder.filePath(QStringLiteral("pass"));
    QFile pass(passfile);
    QVERIFY(pass.open(QIODevice::WriteOnly));
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QFile file(folder.filePath(QStringLiteral("server.conf")));
    if (!conf.isEmpty()) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QString(conf).replace(QStringLiteral("PASSFILE"), passfile).toUtf8());
        file.close();
    }
    try {
        const std::optional<ServerSettings> s = chosenServer(folder.path(), url);
        QVERIFY2(refusal.isEmpty(), "accepted what must be refused");
        QVERIFY(s.has_value());
        QCOMPARE(s->sslmode, sslmode);
    } catch (const ServerSettingsError& error) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.message()));
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
