// "Fix entire table" on a generated table of 200,000 rows with the window
// built (offscreen) and the memo and navigator attached, against the same
// repair through the dataset alone, measured in the same run: the best of
// three turns each, on fresh tables, taken in turn, since the server's share
// of the time varies by a third from one run to the next on a busy machine.

#include "BenchSupport.h"
#include "ErrorGuard.h"
#include "FailingPresenter.h"
#include "MainUnit.h"
#include "RepairCommands.h"
#include "TDBMemo.h"
#include "support/Components.h"
#include "ui_MainForm.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <ctime>

namespace {

constexpr int Rows = 200000;
constexpr int Turns = 3;

void createTable(sandbox::Admin &admin, const std::string &table)
{
    admin.exec("CREATE TABLE `" + table + "` (id INT PRIMARY KEY, v VARCHAR(200), t TEXT) ENGINE=InnoDB");
    admin.exec("INSERT INTO `" + table + "` SELECT seq, CONCAT('EspaÃ±a ', seq, ' canciÃ³n de la maÃ±ana'),"
               " CONCAT('El niÃ±o pidiÃ³ una canciÃ³n mÃ¡s antes de dormir, y su padre cantÃ³ en voz baja ',"
               " 'mientras la ciudad dormÃ­a. Fila ', seq) FROM seq_1_to_" + std::to_string(Rows));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    sandbox::Admin admin;
    const std::string db = admin.freshDatabase("benchfix");
    admin.exec("USE `" + db + "`");
    for (int turn = 0; turn < Turns; ++turn) {
        createTable(admin, "alone" + std::to_string(turn));
        createTable(admin, "window" + std::to_string(turn));
    }
    Components c(db);

    // The window, with the memo and the navigator following every row.
    bench::FailingPresenter presenter;
    kelmora::ErrorGuard guard(presenter);
    kelmora::TMainForm form(guard);
    form.show();
    auto &ui = form.controls();
    ui.HostLabeledEdit->setText(QString::fromStdString(sandbox::host()));
    ui.HostPortLabeledEdit->setText(QString::number(sandbox::port()));
    ui.DatabaseNameLabeledEdit->setText(QString::fromStdString(db));
    ui.DbConnectButton->click();
    ui.FieldsComboBox->addItem(QStringLiteral("t"));

    double alone = 1e300;
    double aloneCpu = 0;
    double window = 1e300;
    double windowCpu = 0;
    const auto fixAlone = [&](const std::string &table) {
        c.open("`" + table + "`");
        const std::clock_t cpu = std::clock();
        const double time = bench::seconds([&] { kelmora::FixEntireTableCommand(c.query, "t"); });
        if (time < alone) {
            alone = time;
            aloneCpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        }
    };
    const auto fixInWindow = [&](const std::string &table) {
        ui.TablesComboBox->addItem(QString::fromStdString(table));
        ui.TablesComboBox->setCurrentText(QString::fromStdString(table));
        ui.Button1->click();
        if (ui.OpenTableResultLabel->text() != QStringLiteral("Data loaded Ok!"))
            return false;
        ui.PageControl->setCurrentWidget(ui.TabSheet3);
        QApplication::processEvents();
        const std::clock_t cpu = std::clock();
        const double time = bench::seconds([&] { ui.Button3->click(); });
        QApplication::processEvents();
        if (time < window) {
            window = time;
            windowCpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
        }
        return true;
    };
    for (int turn = 0; turn < Turns; ++turn) {
        const std::string suffix = std::to_string(turn);
        // Each goes first in turn.
        if (turn % 2 == 0)
            fixAlone("alone" + suffix);
        if (!fixInWindow("window" + suffix)) {
            std::fprintf(stderr, "open: %s\n", ui.OpenTableResultLabel->text().toUtf8().constData());
            return 1;
        }
        if (turn % 2 != 0)
            fixAlone("alone" + suffix);
    }

    std::string repaired = "0";
    for (int turn = 0; turn < Turns; ++turn) {
        repaired = admin.value("SELECT COUNT(*) FROM `window" + std::to_string(turn)
                               + "` WHERE t LIKE 'El niño pidió%'")
                       .value_or("?");
        if (repaired != std::to_string(Rows))
            break;
    }
    std::printf("fix entire table, best of %d: window %.2f s, dataset alone %.2f s (%s of %d rows repaired)\n",
                Turns, window, alone, repaired.c_str(), Rows);
    // The server's share dominates the elapsed times; the client's own work:
    std::printf("client CPU time: window %.2f s, dataset alone %.2f s\n", windowCpu, aloneCpu);
    const bool met = bench::report("Fix entire table with the controls / dataset alone", window / alone, 1.10)
        && repaired == std::to_string(Rows);
    admin.exec("DROP DATABASE `" + db + "`");
    std::printf("fix-table goal: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
