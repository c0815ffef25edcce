#include "session/StationPresence.h"
#include "store/ConfigTables.h"
#include "store/DataLocation.h"
#include "store/DataTables.h"
#include "store/PasswordHash.h"
#include "store/PostgresConnection.h"
#include "store/PostgresEngine.h"
#include "store/ServerSettings.h"
#include "store/SqlCipherConnection.h"
#include "store/StationTables.h"
#include "store/Store.h"
#include "store/TableRows.h"
#include "store/Tables.h"
#include "support/FakeEngine.h"
#include "support/Fakes.h"
#include "support/ScriptedPrompter.h"
#include "support/SocketRelay.h"
#include "support/TempDatabase.h"

#include <QtTest>

#include <bit>
#include <limits>
#include <optional>
#include <tuple>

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
        auto admin = PostgresConnection::open(testServer(), 1000);
        admin->execute(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
        PostgresEngine(testServer()).create({});
    }

    // Lock conflicts are reported after a short wait, so a case backs off quickly.
    std::unique_ptr<Engine> engine(const test::SocketRelay* relay = nullptr) const
    {
        if (onServer())
            return std::make_unique<PostgresEngine>(relay ? through(*relay) : testServer(), 50);
        return file.engine();
    }

    // The test server reached through a relay that can take it away.
    static std::unique_ptr<test::SocketRelay> relay()
    {
        const ServerSettings s = testServer();
        const QString socket = QStringLiteral(".s.PGSQL.%1").arg(s.port.isEmpty() ? QStringLiteral("5432") : s.port);
        return std::make_unique<test::SocketRelay>(s.host + QLatin1Char('/') + socket, socket);
    }
    static ServerSettings through(const test::SocketRelay& relay)
    {
        ServerSettings s = testServer();
        s.host = relay.folder();
        return s;
    }

    std::unique_ptr<Connection> other() const
    {
        if (onServer())
            return PostgresConnection::open(testServer(), 1000);
        return SqlCipherConnection::open(file.path(), databasePassword(), false, 0);
    }
};

// A store on the engine under test, watched (and broken where a case asks) by a fake
// that otherwise hands everything on. relayed: on the server, the store reaches it
// through a relay the case can cut.
struct Rig {
    explicit Rig(bool relayed = false) : relay(relayed && onServer() ? Database::relay() : nullptr)
    {
        auto owned = std::make_unique<test::FakeEngine>(db.engine(relay.get()));
        engine = owned.get();
        store = std::make_unique<Store>(std::move(owned), prompter, pacer, random, [this] { ++gaveUp; });
    }
    Database db;
    std::unique_ptr<test::SocketRelay> relay;
    test::ScriptedPrompter prompter;
    test::RecordingPacer pacer;
    test::FixedRandom random{{0.5}};
    int gaveUp = 0;
    test::FakeEngine* engine = nullptr;
    std::unique_ptr<Store> store;
};

const QString kVersion = QStringLiteral("Demo");

void appendEvent(Store& store, const QString& subject, int eventId, const QString& eventType = QStringLiteral("Submit Clicked"))
{
    EventRow row;
    row.Subject = subject;
    row.Version = kVersion;
    row.eventType = eventType;
    row.EventID = eventId;
    row.Trial = 3;
    row.Date = QDate(2026, 3, 4);
    row.Time = QStringLiteral("10:00:05");
    row.AmountInTank = 0.1 + 0.2;
    row.GoalAmount = -7.25;
    row.TotBonus = 1e-12;
    row.IsUserInFlow = true;
    // By value: inside a group the store keeps the change, to write it again should the
    // group's transaction be lost after this returns.
    store.write([row](Connection& c) { EventTable::append(c, row); }, QStringLiteral("datExperimentTrials"),
                QStringLiteral("Recording data"));
}

// A query of the test's own (quoted names, $1 parameters), through the store.
QList<QVariantList> rows(Store& store, const QString& sql, const QVariantList& values = {})
{
    QList<QVariantList> result;
    store.read([&](Connection& c) { result = c.query(Sql(sql), values).values; }, QStringLiteral("test"),
               QStringLiteral("test"));
    return result;
}

int eventCount(Store& store)
{
    return rows(store, QStringLiteral("SELECT count(*) FROM \"datExperimentTrials\"")).first().first().toInt();
}

// What a server's session sends its client as an immediate stop ends it (a notice of
// severity WARNING), before the connection just closes.
QByteArray immediateStopWarning()
{
    const std::pair<char, const char*> parts[] = {
        {'S', "WARNING"}, {'V', "WARNING"}, {'C', "57P01"}, {'M', "terminating connection due to immediate shutdown command"}};
    QByteArray fields;
    for (const auto& [code, text] : parts)
        fields += code + QByteArray(text) + '\0';
    fields += '\0';
    const quint32 length = quint32(fields.size() + 4);
    QByteArray message("N");
    for (int shift = 24; shift >= 0; shift -= 8)
        message += char((length >> shift) & 0xff);
    return message + fields;
}

// The environment a case runs in: libpq's and the program's server variables cleared,
// the case's own set, every one put back as it was at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment()
    {
        for (const char* name : {"PGHOST", "PGHOSTADDR", "PGSERVICE", "PGSSLMODE", "PGSSLROOTCERT", "AQUILEVEL_SERVER"})
            set(name, {});
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved.asKeyValueRange())
            value ? qputenv(name, *value) : qunsetenv(name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const QByteArray& name, const QString& value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value.toLocal8Bit());
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

class TestEngines : public QObject {
    Q_OBJECT

private slots:
    void tablesHaveTheFilesColumns();
    void valuesReadBackAsTheFileGivesThem();
    void namesAreFoundInAnyLetterCase_data();
    void namesAreFoundInAnyLetterCase();
    void rowsKeepTheOrderOfWritingAndSummariesAreCompleted();
    void everyNewestRowIsReadInSteps();
    void aParticipantsNewestMarkCounts();
    void aParticipantsRegistrationAndNewestAnswersAreRead();
    void aGroupIsStoredWholeOrNotAtAll();
    void aStationSaysWhatItDoes();
    void aCommitWhoseAnswerIsLostIsStoredOnce_data();
    void aCommitWhoseAnswerIsLostIsStoredOnce();
    void anotherStationsLockIsWaitedOut();
    void doublesKeepEveryBit_data();
    void doublesKeepEveryBit();
    void aLostSessionStartsOverWithoutAQuestion_data();
    void aLostSessionStartsOverWithoutAQuestion();
    void aFailedConnectIsWaitedForOnlyWhenTheServerIsAway_data();
    void aFailedConnectIsWaitedForOnlyWhenTheServerIsAway();
    void serverErrorsMapOntoTheFourClasses_data();
    void serverErrorsMapOntoTheFourClasses();
    void serverSettings_data();
    void serverSettings();
    void plainTextNeverGoesToAnotherComputer();
};

void TestEngines::tablesHaveTheFilesColumns()
{
    Rig rig;
    test::TempDatabase reference;
    for (const TableDef& table : allTables()) {
        const QString none = QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(quotedName(table.name));
        QStringList columns;
        rig.store->read([&](Connection& c) { columns = c.query(Sql(none)).columns; }, table.name,
                        QStringLiteral("test"));
        columns.removeAll(QStringLiteral("rowid")); // the server's own order of writing
        QCOMPARE(columns, reference.engine()->open(true).query(Sql(none)).columns);
        QCOMPARE(columns, table.columnNames());
    }
}

void TestEngines::valuesReadBackAsTheFileGivesThem()
{
    Rig rig;
    appendEvent(*rig.store, QStringLiteral("O'Brien \u00e9"), 7);
    const QList<QVariantList> got =
        rows(*rig.store, QStringLiteral("SELECT \"Subject\", \"EventID\", \"Date\", \"Time\", \"AmountInTank\", "
                                        "\"GoalAmount\", \"TotBonus\", \"IsUserInFlow\", \"IsUserOutFlow\", "
                                        "\"UserInFlow\" FROM \"datExperimentTrials\""));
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
    QCOMPARE(v.at(8), QVariant(qint64(0))); // and one written no
    QCOMPARE(v.at(9), QVariant(0.0));
}

void TestEngines::namesAreFoundInAnyLetterCase_data()
{
    QTest::addColumn<QString>("registered");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("unlike"); // another name, never found for it
    QTest::newRow("plain letters") << "Anna" << "aNNA" << "Anne";
    QTest::newRow("accent, small") << "\u00c9mile" << "\u00e9mile" << "Emile";
    QTest::newRow("accent, capitals") << "\u00c9mile" << "\u00c9MILE" << "EMILE";
    QTest::newRow("final sigma") << "\u03a3\u03bf\u03c6\u03af\u03b1\u03c2" << "\u03a3\u039f\u03a6\u038a\u0391\u03a3"
                                 << "\u03a3\u03bf\u03c6\u03b9\u03b1\u03c2";
}

void TestEngines::namesAreFoundInAnyLetterCase()
{
    QFETCH(QString, registered);
    QFETCH(QString, typed);
    QFETCH(QString, unlike);
    Rig rig;
    SubjectRow subject;
    subject.Subject = registered;
    subject.Version = kVersion;
    rig.store->write([&](Connection& c) { SubjectTable::append(c, subject); }, QStringLiteral("datSubject"),
                     QStringLiteral("test"));
    appendEvent(*rig.store, registered, 1);

    rig.store->read(
        [&](Connection& c) {
            QCOMPARE(SubjectTable::registeredName(c, kVersion.toUpper(), typed), registered);
            QVERIFY(SubjectTable::registeredName(c, kVersion, unlike).isNull());
            const std::optional<Row> newest = EventTable::newest(c, typed, kVersion.toLower());
            QVERIFY(newest.has_value());
            QCOMPARE(newest->value("Subject").toString(), registered);
            QVERIFY(!EventTable::newest(c, unlike, kVersion).has_value());
        },
        QStringLiteral("datSubject"), QStringLiteral("test"));

    // An experimenter's account: the first row counts, hashed on this computer and
    // verified by the engine (on the server by its own crypt(), letters beyond ASCII
    // included); an account an older program left in plain text still opens.
    const QString password = QStringLiteral("Wasser-") + registered;
    const QString hash = hashPassword(password);
    rig.store->write(
        [&](Connection& c) {
            PasswordTable::setPassword(c, registered, hash);
            appendRow(c, *findTable(QStringLiteral("tblPasswords")), {QStringLiteral("username"), QStringLiteral("password")},
                      {registered, QStringLiteral("second row")});
            appendRow(c, *findTable(QStringLiteral("tblPasswords")), {QStringLiteral("username"), QStringLiteral("password")},
                      {unlike, QStringLiteral("plain text")});
        },
        QStringLiteral("tblPasswords"), QStringLiteral("test"));
    rig.store->read(
        [&](Connection& c) {
            QVERIFY(PasswordTable::matches(c, registered, password));
            QVERIFY(!PasswordTable::matches(c, registered, password.toUpper()));
            QVERIFY(!PasswordTable::matches(c, registered, hash));
            QVERIFY(!PasswordTable::matches(c, registered, QStringLiteral("second row")));
            QVERIFY(!PasswordTable::matches(c, unlike, password));
            QVERIFY(PasswordTable::matches(c, unlike, QStringLiteral("plain text")));
            QVERIFY(!PasswordTable::matches(c, unlike, QStringLiteral("Plain text")));
            QVERIFY(!PasswordTable::matches(c, QStringLiteral("nobody"), QStringLiteral("plain text")));
        },
        QStringLiteral("tblPasswords"), QStringLiteral("Checking password"));
}

void TestEngines::everyNewestRowIsReadInSteps()
{
    // One participant a step: a participant of two versions is read whole in one step.
    Rig rig;
    for (const auto& [subject, version, id] : {std::tuple{"b", "Demo", 1}, {"b", "Demo", 2}, {"A", "Demo", 1},
                                               {"a", "Other", 5}, {"c", "Other", 7}}) {
        EventRow row;
        row.Subject = QString::fromLatin1(subject);
        row.Version = QString::fromLatin1(version);
        row.EventID = id;
        rig.store->write([row](Connection& c) { EventTable::append(c, row); }, QStringLiteral("datExperimentTrials"),
                         QStringLiteral("test"));
    }
    const QStringList columns = {QStringLiteral("Subject"), QStringLiteral("Version"), QStringLiteral("EventID")};
    // Each step's oldest rows too, of the same participants.
    const auto read = [&](const QString& version, bool oldest = false) {
        QStringList seen;
        QString after;
        int steps = 0;
        const auto take = [&](const Row& row) {
            seen.append(QStringLiteral("%1/%2/%3").arg(row.value("Subject").toString(), row.value("Version").toString(),
                                                       row.value("EventID").toString()));
        };
        do {
            rig.store->read(
                [&](Connection& c) {
                    const QString before = after;
                    const QList<Row> newest = EventTable::newestOfNext(c, columns, version, after, 1);
                    for (const Row& row : oldest && !after.isEmpty()
                                              ? EventTable::oldestOfRange(c, columns, version, before, after)
                                              : newest)
                        take(row);
                },
                QStringLiteral("datExperimentTrials"), QStringLiteral("test"));
        } while (!after.isEmpty() && ++steps < 10);
        seen.sort();
        return seen;
    };
    QCOMPARE(read(QString()), QStringList({QStringLiteral("A/Demo/1"), QStringLiteral("a/Other/5"),
                                           QStringLiteral("b/Demo/2"), QStringLiteral("c/Other/7")}));
    QCOMPARE(read(QStringLiteral("other")), QStringList({QStringLiteral("a/Other/5"), QStringLiteral("c/Other/7")}));
    QCOMPARE(read(QString(), true), QStringList({QStringLiteral("A/Demo/1"), QStringLiteral("a/Other/5"),
                                                 QStringLiteral("b/Demo/1"), QStringLiteral("c/Other/7")}));
    QCOMPARE(read(QStringLiteral("demo"), true), QStringList({QStringLiteral("A/Demo/1"), QStringLiteral("b/Demo/1")}));
}

void TestEngines::aParticipantsNewestMarkCounts()
{
    Rig rig;
    for (const auto& [subject, version, mark] : {std::tuple{"Ann", "Demo", "pilot"}, {"bob", "Demo", "excluded"},
                                                 {"ANN", "Demo", "excluded"}, {"ann", "Other", "pilot"},
                                                 {"Bob", "demo", ""}, {"cy", "Demo", "pilot"}}) {
        const MarkRow row{QString::fromLatin1(subject), QString::fromLatin1(version), QString::fromLatin1(mark),
                          QStringLiteral("why")};
        rig.store->write([row](Connection& c) { MarkTable::append(c, row); }, QStringLiteral("datSubjectMark"),
                         QStringLiteral("test"));
    }
    rig.store->read(
        [&](Connection& c) {
            QCOMPARE(MarkTable::mark(c, QStringLiteral("aNN"), QStringLiteral("DEMO")), QStringLiteral("excluded"));
            QCOMPARE(MarkTable::mark(c, QStringLiteral("bob"), kVersion), QString());
            QCOMPARE(MarkTable::mark(c, QStringLiteral("nobody"), kVersion), QString());
            QStringList all;
            for (const MarkTable::Marked& m : MarkTable::marks(c))
                all << m.subject + QLatin1Char('/') + m.version + QLatin1Char('/') + m.mark + QLatin1Char('/') + m.reason;
            QCOMPARE(all, QStringList({QStringLiteral("ANN/Demo/excluded/why"), QStringLiteral("ann/Other/pilot/why"),
                                       QStringLiteral("cy/Demo/pilot/why")}));
            QCOMPARE(MarkTable::marks(c, QStringLiteral("other")).size(), qsizetype(1));
        },
        QStringLiteral("datSubjectMark"), QStringLiteral("test"));
}

void TestEngines::aParticipantsRegistrationAndNewestAnswersAreRead()
{
    Rig rig;
    SubjectRow first{QStringLiteral("Ann"), kVersion, QStringLiteral("discrete"), QStringLiteral("Physics"),
                     QStringLiteral("f"), 23.5, QDate(2026, 3, 4), QStringLiteral("10:00:05")};
    SubjectRow again = first;
    again.Major = QStringLiteral("later");
    const QList<AnswerRow> answers{{QStringLiteral("Ann"), kVersion, 1, QStringLiteral("4, too slow")},
                                   {QStringLiteral("Ann"), kVersion, 2, QStringLiteral("first")},
                                   {QStringLiteral("ANN"), kVersion, 2, QStringLiteral("line 1\nline 2")},
                                   {QStringLiteral("Ann"), QStringLiteral("Other"), 3, QStringLiteral("elsewhere")}};
    rig.store->write(
        [&](Connection& c) {
            SubjectTable::append(c, first);
            SubjectTable::append(c, again);
            for (const AnswerRow& a : answers)
                QuestionnaireTable::append(c, a);
        },
        QStringLiteral("datSubject"), QStringLiteral("test"));
    rig.store->read(
        [&](Connection& c) {
            const std::optional<Row> registered = SubjectTable::registration(c, QStringLiteral("demo"), QStringLiteral("aNN"));
            QVERIFY(registered);
            QCOMPARE(registered->value("Major").toString(), QStringLiteral("Physics")); // the first registration
            QCOMPARE(registered->value("Age").toDouble(), 23.5);
            QVERIFY(!registered->value("Station").toString().isEmpty());
            QVERIFY(!SubjectTable::registration(c, kVersion, QStringLiteral("nobody")));
            const QMap<int, QString> read = QuestionnaireTable::answers(c, QStringLiteral("ann"), kVersion);
            QCOMPARE(read, (QMap<int, QString>{{1, QStringLiteral("4, too slow")}, {2, QStringLiteral("line 1\nline 2")}}));
        },
        QStringLiteral("datSubject"), QStringLiteral("test"));
}

void TestEngines::aStationSaysWhatItDoes()
{
    Rig rig;
    const auto said = [](Store& store) {
        QList<PresenceRow> rows;
        store.read([&](Connection& c) { rows = PresenceTable::all(c); }, QStringLiteral("datStation"),
                   QStringLiteral("test"));
        return rows;
    };
    const auto shown = [&](const QList<PresenceRow>& rows) {
        QStringList cells;
        for (const PresenceRow& r : rows)
            cells << QStringList{r.Holder, r.Station, r.State, r.Subject, r.Version}.join(QLatin1Char('|'));
        return cells;
    };
    const QString here = QSysInfo::machineHostName();
    StationPresence presence(*rig.store, QStringLiteral("101:aaaa:run-one"));
    QVERIFY(!presence.refresh()); // nothing said yet
    presence.atLogin();
    const QList<PresenceRow> first = said(*rig.store);
    QCOMPARE(shown(first), QStringList{QStringLiteral("|%1|login||").arg(here)});
    QTest::qWait(5);
    QVERIFY(presence.refresh());
    QVERIFY(said(*rig.store).first().RefreshedUtc > first.first().RefreshedUtc);
    presence.inSession(QStringLiteral("ann"), kVersion);
    QCOMPARE(shown(said(*rig.store)), QStringList{QStringLiteral("|%1|session|ann|Demo").arg(here)});
    QCOMPARE(said(*rig.store).first().StartedUtc, first.first().StartedUtc);
    // The database away for a beat: nothing asked of the person at the screen.
    rig.engine->failOpen(ErrorClass::LostHandle, 7);
    QVERIFY(!presence.refresh());
    QVERIFY(rig.prompter.prompts().isEmpty());
    // The next beat waits a minute: a server that cannot be reached would hold the login
    // screen for its connection timeout at every one.
    QCOMPARE(presence.nextBeatMs(), 60 * 1000);
    presence.atLogin();
    QCOMPARE(shown(said(*rig.store)), QStringList{QStringLiteral("|%1|login||").arg(here)});
    QCOMPARE(presence.nextBeatMs(), StationPresence::kRefreshSeconds * 1000);
    presence.close();
    QVERIFY(said(*rig.store).isEmpty());
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"State\" FROM \"datStation\"")),
             (QList<QVariantList>{{QStringLiteral("closed")}}));
    // The next run's first word clears the closed row.
    test::ScriptedPrompter prompter;
    Store next(rig.db.engine(), prompter, rig.pacer, rig.random, [] {});
    StationPresence again(next, QStringLiteral("102:aaaa:run-two"));
    again.atLogin();
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"State\" FROM \"datStation\"")),
             (QList<QVariantList>{{QStringLiteral("login")}}));
}

void TestEngines::rowsKeepTheOrderOfWritingAndSummariesAreCompleted()
{
    Rig rig;
    for (int id : {30, 10, 20})
        appendEvent(*rig.store, QStringLiteral("p"), id);
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"EventID\" FROM \"datExperimentTrials\" ORDER BY rowid")),
             (QList<QVariantList>{{qint64(30)}, {qint64(10)}, {qint64(20)}}));
    for (qint32 trial : {1, 2}) {
        PeriodOpened period;
        period.Subject = QStringLiteral("p");
        period.Version = kVersion;
        period.Trial = trial;
        rig.store->write([&](Connection& c) { TrialSummaryTable::append(c, period); },
                         QStringLiteral("datTrialSummary"), QStringLiteral("test"));
    }
    PeriodCompleted done;
    done.AmountInTank = 4.5;
    bool completed = false;
    rig.store->write([&](Connection& c) { completed = TrialSummaryTable::complete(c, QStringLiteral("P"), kVersion, 2, done); },
                     QStringLiteral("datTrialSummary"), QStringLiteral("test"));
    QVERIFY(completed);
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"Trial\", \"AmountInTank\" FROM \"datTrialSummary\" ORDER BY rowid")),
             (QList<QVariantList>{{qint64(1), QVariant()}, {qint64(2), 4.5}}));
}

void TestEngines::aGroupIsStoredWholeOrNotAtAll()
{
    Rig rig;
    {
        Store::Group dropped(*rig.store);
        appendEvent(*rig.store, QStringLiteral("p"), 1);
        appendEvent(*rig.store, QStringLiteral("p"), 2);
    }
    QCOMPARE(eventCount(*rig.store), 0);
    {
        Store::Group kept(*rig.store);
        appendEvent(*rig.store, QStringLiteral("p"), 1);
        appendEvent(*rig.store, QStringLiteral("p"), 2);
        kept.commit();
    }
    QCOMPARE(eventCount(*rig.store), 2);
}

void TestEngines::aCommitWhoseAnswerIsLostIsStoredOnce_data()
{
    QTest::addColumn<bool>("group");
    QTest::newRow("a write of its own") << false;
    QTest::newRow("a group of two writes") << true;
}

void TestEngines::aCommitWhoseAnswerIsLostIsStoredOnce()
{
    // The writes reach the file and the answer is lost on the way back, as when the
    // network goes at that moment: the store finds the step's token on its first row
    // instead of writing the rows again. A write of its own is one statement kept on its
    // own; a group's writes are kept by its commit.
    QFETCH(bool, group);
    Rig rig;
    rig.engine->commitsCanBeLost = true; // on the file as on the server
    int kept = 0;
    rig.engine->onKept = [&] {
        if (++kept == 1)
            throw EngineError(ErrorClass::LostHandle, 91, QStringLiteral("the answer was lost"));
    };
    QList<QVariantList> expected = {{qint64(1)}};
    if (group) {
        expected.append(QVariantList{qint64(2)});
        Store::Group rows(*rig.store);
        appendEvent(*rig.store, QStringLiteral("p"), 1);
        appendEvent(*rig.store, QStringLiteral("p"), 2);
        rows.commit();
    } else {
        appendEvent(*rig.store, QStringLiteral("p"), 1);
    }
    QCOMPARE(rig.engine->count(QStringLiteral("discard")), 1);
    QCOMPARE(kept, 1);
    QCOMPARE(rig.engine->commits, group ? 1 : 0);
    QCOMPARE(rig.engine->committed.filter(QStringLiteral("INSERT INTO \"datExperimentTrials\"")).size(),
             expected.size());
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"EventID\" FROM \"datExperimentTrials\" ORDER BY rowid")),
             expected);
    QVERIFY(rig.prompter.prompts().isEmpty());
}

void TestEngines::anotherStationsLockIsWaitedOut()
{
    Rig rig;
    auto other = rig.db.other();
    // Another station is in the middle of a write that holds the table.
    if (onServer())
        dynamic_cast<PostgresConnection&>(*other).execute(
            QStringLiteral("BEGIN; LOCK TABLE \"datExperimentTrials\" IN ACCESS EXCLUSIVE MODE"));
    else
        other->begin(true);
    rig.pacer.atWait = 3;
    rig.pacer.action = [&] { other->commit(); };
    appendEvent(*rig.store, QStringLiteral("p"), 1);
    // Three back-offs, no question, the row stored once.
    QCOMPARE(rig.pacer.waits.size(), 3);
    QVERIFY(rig.prompter.prompts().isEmpty());
    QCOMPARE(eventCount(*rig.store), 1);
}

void TestEngines::doublesKeepEveryBit_data()
{
    QTest::addColumn<double>("value");
    QTest::newRow("0.1 + 0.2") << 0.30000000000000004;
    QTest::newRow("1/3") << 1.0 / 3.0;
    QTest::newRow("1e-300") << 1e-300;
    QTest::newRow("123456789.123456789") << 123456789.123456789;
    QTest::newRow("the smallest double") << std::numeric_limits<double>::denorm_min();
    QTest::newRow("the largest double") << -std::numeric_limits<double>::max();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
}

void TestEngines::doublesKeepEveryBit()
{
    // The test server's database sends fifteen digits unless the session asks for more.
    QFETCH(double, value);
    Rig rig;
    EventRow row;
    row.Subject = QStringLiteral("p");
    row.Version = kVersion;
    row.Date = QDate(2026, 3, 4);
    row.BaseMoney = value;
    rig.store->write([&](Connection& c) { EventTable::append(c, row); }, QStringLiteral("datExperimentTrials"),
                     QStringLiteral("test"));
    const QList<QVariantList> got = rows(*rig.store, QStringLiteral("SELECT \"BaseMoney\" FROM \"datExperimentTrials\""));
    QCOMPARE(got.size(), 1);
    QCOMPARE(std::bit_cast<quint64>(got.first().first().toDouble()), std::bit_cast<quint64>(value));
    // Compared with a bound value, the stored number is the one written.
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT count(*) FROM \"datExperimentTrials\" WHERE \"BaseMoney\" = $1"),
                  {value})
                 .first()
                 .first()
                 .toInt(),
             1);
}

void TestEngines::aLostSessionStartsOverWithoutAQuestion_data()
{
    QTest::addColumn<QString>("loss");
    QTest::newRow("the server ends the session") << "terminate";
    QTest::newRow("the session's process killed") << "cut";
    QTest::newRow("an immediate stop while idle") << "immediate";
    QTest::newRow("a crash as a statement goes out") << "cut at request";
    QTest::newRow("the server stopped and started again") << "stop";
}

void TestEngines::aLostSessionStartsOverWithoutAQuestion()
{
    if (!onServer())
        QSKIP("a file has no session to lose");
    QFETCH(QString, loss);
    Rig rig(true);
    appendEvent(*rig.store, QStringLiteral("p"), 1);
    {
        // In the middle of a step's writes, kept together.
        Store::Group step(*rig.store);
        appendEvent(*rig.store, QStringLiteral("p"), 2);
        if (loss == QLatin1String("terminate")) {
            const QString others = QStringLiteral("FROM pg_stat_activity WHERE application_name = 'aquilevel' AND "
                                                  "pid <> pg_backend_pid() AND datname = current_database()");
            auto other = rig.db.other();
            auto& admin = dynamic_cast<PostgresConnection&>(*other);
            admin.execute(QStringLiteral("SELECT pg_terminate_backend(pid) ") + others);
            // Gone once the server has ended it.
            QTRY_COMPARE(admin.value(Sql(QStringLiteral("SELECT count(*) ") + others)).toInt(), 0);
        } else if (loss == QLatin1String("cut")) {
            rig.relay->cut();
        } else if (loss == QLatin1String("immediate")) {
            rig.relay->cut(immediateStopWarning());
        } else if (loss == QLatin1String("cut at request")) {
            rig.relay->cutAtNextRequest();
        } else {
            // Nothing at the server's address until the store has backed off three times.
            rig.relay->listen(false);
            rig.relay->cut(immediateStopWarning());
            rig.pacer.atWait = 3;
            rig.pacer.action = [&] { rig.relay->listen(true); };
        }
        appendEvent(*rig.store, QStringLiteral("p"), 3);
        step.commit();
    }
    QCOMPARE(rows(*rig.store, QStringLiteral("SELECT \"EventID\" FROM \"datExperimentTrials\" ORDER BY rowid")),
             (QList<QVariantList>{{qint64(1)}, {qint64(2)}, {qint64(3)}}));
    QVERIFY2(rig.prompter.prompts().isEmpty(), qPrintable(rig.prompter.titles().join(QLatin1Char(','))));
    QCOMPARE(rig.pacer.waits.size(), loss == QLatin1String("stop") ? 3 : 0);
    QVERIFY(rig.relay->accepted() >= 2); // a new session was opened
}

void TestEngines::aFailedConnectIsWaitedForOnlyWhenTheServerIsAway_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("kind");
    QTest::newRow("nothing at the address") << "" << int(ErrorClass::LockConflict);
    QTest::newRow("a database that does not exist") << "database" << int(ErrorClass::Other);
    QTest::newRow("a role that does not exist") << "user" << int(ErrorClass::Other);
}

void TestEngines::aFailedConnectIsWaitedForOnlyWhenTheServerIsAway()
{
    if (!onServer())
        QSKIP("a file is not connected to");
    QFETCH(QString, change);
    QFETCH(int, kind);
    auto relay = Database::relay();
    ServerSettings s = Database::through(*relay);
    if (change.isEmpty())
        relay->listen(false);
    else if (change == QLatin1String("database"))
        s.database = QStringLiteral("no_such_database");
    else
        s.user = QStringLiteral("no_such_role");
    // A server away is waited for as long as a lock; a refusal is reported at once.
    constexpr int wait = 1500;
    QElapsedTimer took;
    took.start();
    try {
        PostgresConnection::open(s, wait);
        QFAIL("connected");
    } catch (const EngineError& error) {
        QCOMPARE(int(error.kind()), kind);
        QVERIFY2(error.description().contains(s.describe()), qPrintable(error.description()));
    }
    if (kind == int(ErrorClass::LockConflict))
        QVERIFY(took.elapsed() >= wait);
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
    QTest::newRow("another session crashed") << QByteArray("57P02") << false << int(ErrorClass::LostHandle);
    QTest::newRow("starting up or shutting down") << QByteArray("57P03") << false << int(ErrorClass::LostHandle);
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

void TestEngines::serverSettings_data()
{
    // Either a server.conf (lines) or a URL, and the environment the row runs in
    // ("NAME=VALUE ..."; HOME is the row's folder, which holds no .postgresql, unless the
    // row says otherwise); the TLS mode and root certificate given to libpq, or the start
    // of the refusal. FOLDER is the row's folder: root.crt, station.crt and station.key
    // (private), open.key and pass (others can read them), home/.postgresql/root.crt.
    QTest::addColumn<QString>("conf");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("sslmode");
    QTest::addColumn<QString>("rootcert");
    QTest::addColumn<QString>("refusal");
    const QString remote = QStringLiteral("host = db.lab\ndatabase = a\n");
    const QString lab = remote + QStringLiteral("sslrootcert = FOLDER/root.crt\n");
    const QString home = QStringLiteral("HOME=FOLDER/home");
    const QString homeRoot = QStringLiteral("FOLDER/home/.postgresql/root.crt");
    QTest::newRow("another computer: verify-full, the lab's root") << lab << "" << "" << "verify-full" << "FOLDER/root.crt" << "";
    QTest::newRow("another computer: the user's root") << remote << "" << home << "verify-full" << homeRoot << "";
    QTest::newRow("another computer, no root certificate") << remote << "" << "" << "" << "" << "sslrootcert = PATH";
    QTest::newRow("a root certificate that is not there") << remote + "sslrootcert = FOLDER/none.crt\n" << "" << ""
                                                          << "" << "" << "names the root certificate";
    QTest::newRow("PGSSLROOTCERT does not stand in") << remote << "" << "PGSSLROOTCERT=FOLDER/root.crt" << "" << ""
                                                     << "sslrootcert = PATH";
    QTest::newRow("PGSSLMODE does not lower") << lab << "" << "PGSSLMODE=disable" << "verify-full" << "FOLDER/root.crt" << "";
    QTest::newRow("this computer's socket: as libpq decides") << "host = /run/postgresql\ndatabase = a\n" << "" << ""
                                                              << "" << "" << "";
    QTest::newRow("every kind of this computer") << "host = localhost,127.0.0.1,::1,/run/pg,@pg,\ndatabase = a\n"
                                                 << "" << "" << "" << "" << "";
    QTest::newRow("PGHOST when server.conf names the host") << "host = /run/postgresql\ndatabase = a\n" << ""
                                                            << "PGHOST=127.0.0.2" << "" << "" << "";
    QTest::newRow("a socket, then another computer") << "host = /nosock,127.0.0.2\ndatabase = a\nsslrootcert = FOLDER/root.crt\n"
                                                     << "" << "" << "verify-full" << "FOLDER/root.crt" << "";
    QTest::newRow("a URL: a socket, then another computer") << "" << "postgresql:///a?host=/nosock,127.0.0.2" << home
                                                            << "verify-full" << homeRoot << "";
    QTest::newRow("a URL without a host, PGHOST") << "" << "postgresql:///a" << "PGHOST=127.0.0.2 " + home
                                                  << "verify-full" << homeRoot << "";
    QTest::newRow("PGHOSTADDR") << "" << "postgresql:///a?host=/run/postgresql" << "PGHOSTADDR=127.0.0.2 " + home
                                << "verify-full" << homeRoot << "";
    QTest::newRow("PGSERVICE") << "host = /run/postgresql\ndatabase = a\n" << "" << "PGSERVICE=lab" << "" << ""
                               << "The environment names a libpq service";
    QTest::newRow("the lab lowers TLS in server.conf") << remote + "sslmode = disable\n" << "" << "" << "disable" << "" << "";
    QTest::newRow("an unknown TLS mode") << remote + "sslmode = verify_full\n" << "" << "" << "" << ""
                                         << "unknown sslmode";
    QTest::newRow("a station's certificate") << lab + "sslcert = FOLDER/station.crt\nsslkey = FOLDER/station.key\n"
                                             << "" << "" << "verify-full" << "FOLDER/root.crt" << "";
    QTest::newRow("a key others can read") << lab + "sslcert = FOLDER/station.crt\nsslkey = FOLDER/open.key\n" << ""
                                           << "" << "" << "" << "names the key file";
    QTest::newRow("a certificate without its key") << lab + "sslcert = FOLDER/station.crt\n" << "" << "" << "" << ""
                                                   << "names only half";
    QTest::newRow("a password line") << remote + "password = x\n" << "" << "" << "" << "" << "no password in server.conf";
    QTest::newRow("a password file others can read") << lab + "passfile = FOLDER/pass\n" << "" << "" << "" << ""
                                                     << "names the password file";
    QTest::newRow("an unknown setting") << "hots = db.lab\n" << "" << "" << "" << "" << "unknown setting";
    QTest::newRow("a URL to another computer") << "" << "postgresql://station@db.lab/a" << home << "verify-full"
                                               << homeRoot << "";
    QTest::newRow("a URL may not ask for verify-ca") << "" << "postgresql://db.lab/a?sslmode=verify-ca&sslrootcert=FOLDER/root.crt"
                                                     << "" << "" << "" << "The server address asks for sslmode=verify-ca";
    QTest::newRow("a URL that lowers TLS") << "" << "postgresql://station@db.lab/a?sslmode=disable" << home << "" << ""
                                           << "The server address asks for sslmode=disable";
    QTest::newRow("a URL asking for require") << "" << "postgresql://db.lab/a?sslmode=require" << home << "" << ""
                                              << "The server address asks for sslmode=require";
    QTest::newRow("a URL may lower TLS to this computer") << "" << "postgresql://127.0.0.1/a?sslmode=disable" << ""
                                                          << "disable" << "" << "";
    QTest::newRow("a URL naming hostaddr") << "" << "postgresql:///a?hostaddr=127.0.0.2" << "" << "" << ""
                                           << "The server address has an unknown parameter \"hostaddr\"";
    QTest::newRow("a URL with a password") << "" << "postgresql://station:secret@db.lab/a" << "" << "" << ""
                                           << "A server address must not hold a password";
    QTest::newRow("a URL with a password parameter") << "" << "postgresql://db.lab/a?password=secret" << "" << "" << ""
                                                     << "A server address must not hold a password";
    QTest::newRow("no database") << "" << "postgresql://station@db.lab/" << "" << "" << "" << "The server address names no database";
}

void TestEngines::serverSettings()
{
    QFETCH(QString, conf);
    QFETCH(QString, url);
    QFETCH(QString, environment);
    QFETCH(QString, sslmode);
    QFETCH(QString, rootcert);
    QFETCH(QString, refusal);
    QTemporaryDir folder;
    const auto here = [&](QString text) { return text.replace(QStringLiteral("FOLDER"), folder.path()); };
    QVERIFY(QDir(folder.path()).mkpath(QStringLiteral("home/.postgresql")));
    const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    for (const auto& [name, permissions] : {std::pair{"root.crt", own | QFileDevice::ReadOther},
                                            {"home/.postgresql/root.crt", own | QFileDevice::ReadOther},
                                            {"station.crt", own | QFileDevice::ReadOther}, {"station.key", own},
                                            {"open.key", own | QFileDevice::ReadOther},
                                            {"pass", own | QFileDevice::ReadOther}}) {
        QFile made(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(made.open(QIODevice::WriteOnly));
        QVERIFY(made.setPermissions(permissions));
    }
    if (!conf.isEmpty()) {
        QFile file(folder.filePath(QStringLiteral("server.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(here(conf).toUtf8());
    }
    ScopedEnvironment env;
    env.set("HOME", folder.path());
    for (const QString& setting : here(environment).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        env.set(setting.section(QLatin1Char('='), 0, 0).toLatin1(), setting.section(QLatin1Char('='), 1));
    try {
        const std::optional<ServerSettings> s = chosenServer(folder.path(), here(url));
        QVERIFY2(refusal.isEmpty(), "accepted what must be refused");
        QVERIFY(s.has_value());
        // What libpq is given, so that no empty keyword leaves it to the environment.
        QMap<QByteArray, QString> keywords;
        for (const auto& [key, value] : s->connectionKeywords())
            keywords.insert(key, QString::fromUtf8(value));
        QCOMPARE(keywords.value("sslmode"), sslmode);
        QCOMPARE(keywords.value("sslrootcert"), here(rootcert));
    } catch (const ServerSettingsError& error) {
        QVERIFY2(!refusal.isEmpty(), qPrintable(error.message()));
        QVERIFY2(error.message().contains(here(refusal)), qPrintable(error.message()));
        QVERIFY(!error.message().contains(QLatin1String("secret")));
    }
}

void TestEngines::plainTextNeverGoesToAnotherComputer()
{
    // A relay on 127.0.0.2 stands in for a server on another computer that speaks plain
    // text (the test server has TLS off): the program must refuse to talk to it.
    if (!onServer())
        QSKIP("needs the test server");
    const ServerSettings server = testServer();
    const QString socket = QStringLiteral("%1/.s.PGSQL.%2").arg(server.host, server.port.isEmpty() ? QStringLiteral("5432") : server.port);
    test::SocketRelay relay(socket, test::SocketRelay::Tcp{"127.0.0.2"});
    QTemporaryDir folder;
    const QString rootcert = folder.filePath(QStringLiteral("root.crt"));
    QVERIFY(QFile(rootcert).open(QIODevice::WriteOnly));
    const QString options = QStringLiteral("port=%1&user=%2&sslrootcert=%3").arg(relay.port()).arg(server.user, rootcert);
    ScopedEnvironment env;
    for (const auto& [pghost, hosts] : {std::pair{"", "host=/nosock,127.0.0.2&"}, {"127.0.0.2", ""}}) {
        env.set("PGHOST", QString::fromLatin1(pghost));
        const ServerSettings s = serverSettingsFromUrl(QStringLiteral("postgresql:///%1?%2%3").arg(server.database, QLatin1String(hosts), options));
        QCOMPARE(s.sslmode, QStringLiteral("verify-full"));
        try {
            PostgresConnection::open(s, 1000);
            QFAIL(qPrintable(QStringLiteral("connected in plain text (PGHOST=%1)").arg(QLatin1String(pghost))));
        } catch (const EngineError& error) {
            QVERIFY2(error.description().contains(QLatin1String("SSL")), qPrintable(error.description()));
            QCOMPARE(int(error.kind()), int(ErrorClass::Other)); // a refusal, not a server away
        }
        // Through the same relay, the lab's own sslmode = disable does connect.
        ServerSettings plain = s;
        plain.sslmode = QStringLiteral("disable");
        QVERIFY(PostgresConnection::open(plain, 1000));
    }
}

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
