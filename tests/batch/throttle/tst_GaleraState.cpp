#include "FlowControl.h"
#include "GaleraState.h"

#include <QtTest>

using namespace kelmora;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::string)
Q_DECLARE_METATYPE(kelmora::ServerValues)
Q_DECLARE_METATYPE(kelmora::FlowControlReading)

class TestGaleraState : public QObject {
    Q_OBJECT

private slots:
    void statements();
    void providerOption_data();
    void providerOption();
    void stateRead_data();
    void stateRead();
    void chunkLimits_data();
    void chunkLimits();
    void engineRefusal_data();
    void engineRefusal();
    void nodeRefusal_data();
    void nodeRefusal();
    void flowControlReason_data();
    void flowControlReason();
};

namespace {

const std::string ProviderOptions =
    "base_dir = /var/lib/mysql/; gcache.size = 128M; gcs.fc_factor = 1.0; gcs.fc_limit = 16;"
    " gcs.fc_master_slave = no; repl.max_ws_size = 2147483647";

// What a Synced node of a three-node MariaDB 10.11 cluster answers.
ServerValues syncedNode()
{
    return {{"wsrep_on", "ON"},
            {"wsrep_provider", "/usr/lib/galera/libgalera_smm.so"},
            {"wsrep_provider_options", ProviderOptions},
            {"wsrep_max_ws_rows", "0"},
            {"wsrep_max_ws_size", "2147483647"},
            {"wsrep_mode", ""},
            {"wsrep_cluster_size", "3"},
            {"wsrep_cluster_status", "Primary"},
            {"wsrep_local_state_comment", "Synced"}};
}

ServerValues with(ServerValues values, const std::string &name, const std::string &value)
{
    values[name] = value;
    return values;
}

ServerValues without(ServerValues values, const std::string &name)
{
    values.erase(name);
    return values;
}

FlowControlReading reading(std::chrono::milliseconds at, std::uint64_t pausedMs, std::uint64_t queue = 0,
                           std::string state = "Synced", std::string status = "Primary")
{
    return {std::chrono::steady_clock::time_point(at), pausedMs * 1000000, queue, std::move(state), std::move(status)};
}

} // namespace

void TestGaleraState::statements()
{
    QCOMPARE(GaleraVariablesStatement(),
             std::string("SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'wsrep_provider',"
                         " 'wsrep_provider_options', 'wsrep_max_ws_rows', 'wsrep_max_ws_size', 'wsrep_mode',"
                         " 'wsrep_replicate_myisam')"));
    QCOMPARE(GaleraStatusStatement(),
             std::string("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_cluster_size', 'wsrep_cluster_status',"
                         " 'wsrep_local_state_comment')"));
    QCOMPARE(FlowControlStatement(),
             std::string("SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_flow_control_paused_ns',"
                         " 'wsrep_local_recv_queue', 'wsrep_local_state_comment', 'wsrep_cluster_status')"));
}

void TestGaleraState::providerOption_data()
{
    QTest::addColumn<std::string>("options");
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("expected"); // "-": none
    QTest::newRow("in the middle") << ProviderOptions << std::string("gcs.fc_limit") << std::string("16");
    QTest::newRow("last, no semicolon") << ProviderOptions << std::string("repl.max_ws_size") << std::string("2147483647");
    QTest::newRow("first") << ProviderOptions << std::string("base_dir") << std::string("/var/lib/mysql/");
    // gcs.fc_factor must not be taken for gcs.fc_limit's neighbour, nor a
    // prefix for the whole name.
    QTest::newRow("a prefix is not the name") << ProviderOptions << std::string("gcs.fc") << std::string("-");
    QTest::newRow("absent") << ProviderOptions << std::string("gcs.sync_donor") << std::string("-");
    QTest::newRow("empty text") << std::string() << std::string("gcs.fc_limit") << std::string("-");
    QTest::newRow("no spaces") << std::string("gcs.fc_limit=100;x=1") << std::string("gcs.fc_limit") << std::string("100");
}

void TestGaleraState::providerOption()
{
    QFETCH(std::string, options);
    QFETCH(std::string, name);
    QFETCH(std::string, expected);
    QCOMPARE(ProviderOption(options, name).value_or("-"), expected);
}

void TestGaleraState::stateRead_data()
{
    QTest::addColumn<ServerValues>("values");
    QTest::addColumn<std::string>("summary");
    QTest::addColumn<bool>("synced");
    QTest::addColumn<qulonglong>("maxRows");
    QTest::addColumn<qulonglong>("maxBytes");
    QTest::addColumn<qulonglong>("fcLimit");

    QTest::newRow("synced node") << syncedNode() << std::string("Galera, 3 nodes, Synced") << true << 0ull
                                 << 2147483647ull << 16ull;
    QTest::newRow("a plain server (no rows)") << ServerValues{} << std::string("none") << false << 0ull << 0ull << 0ull;
    // MariaDB without a cluster has wsrep_on ON only with a provider.
    QTest::newRow("wsrep_on without a provider")
        << with(syncedNode(), "wsrep_provider", "none") << std::string("none") << false << 0ull << 0ull << 0ull;
    QTest::newRow("wsrep_on OFF") << with(syncedNode(), "wsrep_on", "OFF") << std::string("none") << false << 0ull
                                  << 0ull << 0ull;
    QTest::newRow("desynced, limits set")
        << with(with(with(syncedNode(), "wsrep_local_state_comment", "Donor/Desynced"), "wsrep_max_ws_rows", "5000"),
                "wsrep_max_ws_size", "1048576")
        << std::string("Galera, 3 nodes, Donor/Desynced") << false << 5000ull << 1048576ull << 16ull;
    QTest::newRow("the provider's write-set limit is tighter")
        << with(syncedNode(), "wsrep_provider_options", "gcs.fc_limit = 80; repl.max_ws_size = 1000000")
        << std::string("Galera, 3 nodes, Synced") << true << 0ull << 1000000ull << 80ull;
    QTest::newRow("alone, not primary")
        << with(with(with(syncedNode(), "wsrep_cluster_status", "non-Primary"), "wsrep_cluster_size", "1"),
                "wsrep_local_state_comment", "Initialized")
        << std::string("Galera, 1 node, Initialized, non-Primary") << false << 0ull << 2147483647ull << 16ull;
}

void TestGaleraState::stateRead()
{
    QFETCH(ServerValues, values);
    QFETCH(std::string, summary);
    QFETCH(bool, synced);
    QFETCH(qulonglong, maxRows);
    QFETCH(qulonglong, maxBytes);
    QFETCH(qulonglong, fcLimit);
    const GaleraState state = GaleraStateFrom(values);
    QCOMPARE(state.summary(), summary);
    QCOMPARE(state.synced(), synced);
    QCOMPARE(state.maxWriteSetRows, maxRows);
    QCOMPARE(state.maxWriteSetBytes, maxBytes);
    QCOMPARE(state.flowControlLimit, fcLimit);
    QCOMPARE(state.nodeRefusal().has_value(), state.on && !synced);
}

void TestGaleraState::chunkLimits_data()
{
    QTest::addColumn<ServerValues>("values");
    QTest::addColumn<qulonglong>("averageRowBytes");
    QTest::addColumn<qulonglong>("rows");
    QTest::addColumn<qulonglong>("bytes");
    QTest::newRow("the defaults: only the size, far off")
        << syncedNode() << 200ull << 2147483647ull / 800 << 2147483647ull / 2;
    QTest::newRow("a row limit") << with(syncedNode(), "wsrep_max_ws_rows", "50") << 200ull << 50ull << 2147483647ull / 2;
    QTest::newRow("a small size limit")
        << with(with(syncedNode(), "wsrep_max_ws_size", "100000"), "wsrep_max_ws_rows", "5000") << 100ull << 250ull
        << 50000ull;
    QTest::newRow("rows larger than the limit: one at a time")
        << with(syncedNode(), "wsrep_max_ws_size", "1000") << 5000ull << 1ull << 500ull;
    QTest::newRow("no row estimate") << with(syncedNode(), "wsrep_max_ws_rows", "0") << 0ull << 0ull
                                     << 2147483647ull / 2;
    QTest::newRow("no cluster") << ServerValues{} << 200ull << 0ull << 0ull;
}

void TestGaleraState::chunkLimits()
{
    QFETCH(ServerValues, values);
    QFETCH(qulonglong, averageRowBytes);
    QFETCH(qulonglong, rows);
    QFETCH(qulonglong, bytes);
    const GaleraState state = GaleraStateFrom(values);
    QCOMPARE(static_cast<qulonglong>(state.chunkRowLimit(averageRowBytes)), rows);
    QCOMPARE(static_cast<qulonglong>(state.chunkByteLimit()), bytes);
}

void TestGaleraState::engineRefusal_data()
{
    QTest::addColumn<ServerValues>("values");
    QTest::addColumn<std::string>("engine");
    QTest::addColumn<std::string>("expected"); // empty: written

    const std::string notReplicated = ", an engine this cluster does not replicate: a repair would change this node"
                                      " alone and leave the others as they are. ";
    QTest::newRow("InnoDB") << syncedNode() << std::string("InnoDB") << std::string();
    QTest::newRow("MyISAM, MariaDB 10.6 and later")
        << syncedNode() << std::string("MyISAM")
        << "uses MyISAM" + notReplicated + "Add REPLICATE_MYISAM to wsrep_mode on every node, or convert the table to"
               " InnoDB first.";
    QTest::newRow("MyISAM replicated by wsrep_mode")
        << with(syncedNode(), "wsrep_mode", "STRICT_REPLICATION,REPLICATE_MYISAM") << std::string("MyISAM")
        << std::string();
    QTest::newRow("Aria") << with(syncedNode(), "wsrep_mode", "REPLICATE_MYISAM") << std::string("Aria")
                          << "uses Aria" + notReplicated
                                 + "Add REPLICATE_ARIA to wsrep_mode on every node, or convert the table to InnoDB first.";
    const ServerValues older = with(without(syncedNode(), "wsrep_mode"), "wsrep_replicate_myisam", "OFF");
    QTest::newRow("MyISAM, older servers")
        << older << std::string("MyISAM")
        << "uses MyISAM" + notReplicated + "Set wsrep_replicate_myisam=ON on every node, or convert the table to"
               " InnoDB first.";
    QTest::newRow("MyISAM replicated, older servers")
        << with(older, "wsrep_replicate_myisam", "ON") << std::string("MyISAM") << std::string();
    QTest::newRow("MEMORY") << syncedNode() << std::string("MEMORY")
                            << "uses MEMORY" + notReplicated + "Convert the table to InnoDB first.";
    QTest::newRow("no cluster") << ServerValues{} << std::string("MyISAM") << std::string();
}

void TestGaleraState::engineRefusal()
{
    QFETCH(ServerValues, values);
    QFETCH(std::string, engine);
    QFETCH(std::string, expected);
    QCOMPARE(GaleraStateFrom(values).engineRefusal(engine).value_or(""), expected);
}

void TestGaleraState::nodeRefusal_data()
{
    QTest::addColumn<ServerValues>("values");
    QTest::addColumn<std::string>("expected");
    QTest::newRow("desynced") << with(syncedNode(), "wsrep_local_state_comment", "Donor/Desynced")
                              << std::string("This node is Donor/Desynced, not Synced: it does not keep up with the"
                                             " cluster now. Connect to a Synced node, or wait until this one is Synced"
                                             " again.");
    QTest::newRow("not primary") << with(syncedNode(), "wsrep_cluster_status", "non-Primary")
                                 << std::string("This node is not in the cluster's primary component"
                                                " (wsrep_cluster_status non-Primary): it takes no writes. Connect to a"
                                                " Synced node of the cluster.");
}

void TestGaleraState::nodeRefusal()
{
    QFETCH(ServerValues, values);
    QFETCH(std::string, expected);
    QCOMPARE(GaleraStateFrom(values).nodeRefusal().value_or(""), expected);
}

void TestGaleraState::flowControlReason_data()
{
    QTest::addColumn<FlowControlReading>("last");
    QTest::addColumn<FlowControlReading>("now");
    QTest::addColumn<double>("maxPercent");
    QTest::addColumn<std::string>("expected");

    QTest::newRow("no pause") << reading(0ms, 500) << reading(2000ms, 500) << 10.0 << std::string();
    QTest::newRow("under the limit") << reading(0ms, 500) << reading(2000ms, 600) << 10.0 << std::string();
    QTest::newRow("at the limit") << reading(0ms, 0) << reading(2000ms, 200) << 10.0 << std::string();
    QTest::newRow("over the limit") << reading(0ms, 500) << reading(2000ms, 1180) << 10.0
                                    << std::string("flow control: paused 34% of the last 2 s");
    QTest::newRow("any pause with 0") << reading(0ms, 0) << reading(500ms, 1) << 0.0
                                      << std::string("flow control: paused under 1% of the last 0.5 s");
    QTest::newRow("paused throughout") << reading(0ms, 0) << reading(250ms, 250) << 10.0
                                       << std::string("flow control: paused 100% of the last 0.3 s");
    QTest::newRow("a counter started again") << reading(0ms, 900) << reading(1000ms, 10) << 0.0 << std::string();
    QTest::newRow("receive queue over gcs.fc_limit")
        << reading(0ms, 0) << reading(1000ms, 0, 17) << 10.0 << std::string("flow control: receive queue 17 > gcs.fc_limit 16");
    QTest::newRow("receive queue at gcs.fc_limit") << reading(0ms, 0) << reading(1000ms, 0, 16) << 10.0 << std::string();
    QTest::newRow("left Synced") << reading(0ms, 0) << reading(1000ms, 0, 0, "Donor/Desynced") << 10.0
                                 << std::string("node Donor/Desynced, not Synced");
    QTest::newRow("left the primary component")
        << reading(0ms, 0) << reading(1000ms, 0, 0, "Initialized", "non-Primary") << 10.0
        << std::string("node not in the primary component (non-Primary)");
}

void TestGaleraState::flowControlReason()
{
    QFETCH(FlowControlReading, last);
    QFETCH(FlowControlReading, now);
    QFETCH(double, maxPercent);
    QFETCH(std::string, expected);
    QCOMPARE(FlowControlReason(last, now, maxPercent, 16), expected);
}

QTEST_GUILESS_MAIN(TestGaleraState)
#include "tst_GaleraState.moc"
