// "Fix entire table" on a generated table of 200,000 rows with the window
// built (offscreen) and the memo and navigator attached, against the same
// repair through the dataset alone, measured in the same run.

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
    createTable(admin, "alone");
    createTable(admin, "window");

    // The dataset alone.
    Components c(db);
    c.open("`alone`");
    std::clock_t cpu = std::clock();
    const double alone = bench::seconds([&] { kelmora::FixEntireTableCommand(c.query, "t"); });
    const double aloneCpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;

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
    ui.TablesComboBox->addItem(QStringLiteral("window"));
    ui.FieldsComboBox->addItem(QStringLiteral("t"));
    ui.Button1->click();
    if (ui.OpenTableResultLabel->text() != QStringLiteral("Data loaded Ok!")) {
        std::fprintf(stderr, "open: %s\n", ui.OpenTableResultLabel->text().toUtf8().constData());
        return 1;
    }
    ui.PageControl->setCurrentWidget(ui.TabSheet3);
    QApplication::processEvents();
    cpu = std::clock();
    const double window = bench::seconds([&] { ui.Button3->click(); });
    QApplication::processEvents();
    const double windowCpu = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;

    const auto repaired = admin.value("SELECT COUNT(*) FROM `window` WHERE t LIKE 'El niño pidió%'");
    std::printf("fix entire table: window %.2f s, dataset alone %.2f s (%s of %d rows repaired)\n", window, alone,
                repaired.value_or("?").c_str(), Rows);
    // The server's share dominates the elapsed times; the client's own work:
    std::printf("client CPU time: window %.2f s, dataset alone %.2f s\n", windowCpu, aloneCpu);
    const bool met = bench::report("Fix entire table with the controls / dataset alone", window / alone, 1.10)
        && repaired == std::to_string(Rows);
    admin.exec("DROP DATABASE `" + db + "`");
    std::printf("fix-table goal: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
