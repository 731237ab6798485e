/*
 * Checks, row by row, whether a list of GRANT lines gives a privilege on the table
 * `site_db`.`posts` or on one of its columns. The data function supplies the lines as a server
 * prints them, the privilege, a column name and the expected answer. The test function turns the
 * lines into standard strings, parses them with ParseGrants and puts the question to Grants with
 * the database and table fixed. No server takes part.
 */
#include "Grants.h"

#include <QtTest>

using namespace kelmora;

class TestGrants : public QObject {
    Q_OBJECT

private slots:
    void grants_data();
    void grants();
};

void TestGrants::grants_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("privilege");
    // Empty asks for the privilege on the whole table.
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("granted"); // on `site_db`.`posts`

    // USAGE means no privileges, so this line must add nothing to the rows that carry it, and its
    // password clause must not upset the parser.
    const QString usage = "GRANT USAGE ON *.* TO `site`@`localhost` IDENTIFIED BY PASSWORD '*D8218'";
    QTest::newRow("ALL on the database") << QStringList{usage, "GRANT ALL PRIVILEGES ON `site_db`.* TO `site`@`%`"}
                                         << "ALTER" << "" << true;
    QTest::newRow("global") << QStringList{"GRANT ALL PRIVILEGES ON *.* TO `root`@`localhost` WITH GRANT OPTION"}
                            << "UPDATE" << "" << true;
    QTest::newRow("a list, without ALTER")
        << QStringList{usage, "GRANT SELECT, UPDATE ON `site_db`.* TO `site`@`localhost`"} << "ALTER" << "" << false;
    QTest::newRow("a list, with UPDATE")
        << QStringList{usage, "GRANT SELECT, UPDATE ON `site_db`.* TO `site`@`localhost`"} << "UPDATE" << "" << true;
    // The backslash makes the underscore literal and the percent sign matches any run of
    // characters, so the pattern covers site_db.
    QTest::newRow("a wildcard database") << QStringList{"GRANT ALTER ON `site\\_%`.* TO `w`@`localhost`"} << "ALTER"
                                         << "" << true;
    // This pattern stands for the one name site_d; site_db has a letter more and is not covered.
    QTest::newRow("an escaped underscore is itself")
        << QStringList{"GRANT ALTER ON `site\\_d`.* TO `w`@`localhost`"} << "ALTER" << "" << false;
    QTest::newRow("another database") << QStringList{"GRANT ALL PRIVILEGES ON `shop`.* TO `s`@`localhost`"}
                                      << "UPDATE" << "" << false;
    QTest::newRow("the table") << QStringList{"GRANT ALTER, UPDATE ON `site_db`.`posts` TO `s`@`localhost`"}
                               << "ALTER" << "" << true;
    QTest::newRow("TABLE before it") << QStringList{"GRANT ALTER ON TABLE `site_db`.`posts` TO `s`@`localhost`"}
                                     << "ALTER" << "" << true;
    QTest::newRow("another table") << QStringList{"GRANT ALTER ON `site_db`.`users` TO `s`@`localhost`"} << "ALTER"
                                   << "" << false;
    QTest::newRow("the column") << QStringList{"GRANT SELECT (`id`), UPDATE (`id`, `body`) ON `site_db`.`posts` TO `s`@`h`"}
                                << "UPDATE" << "body" << true;
    QTest::newRow("another column") << QStringList{"GRANT UPDATE (`title`) ON `site_db`.`posts` TO `s`@`h`"}
                                    << "UPDATE" << "body" << false;
    // A grant on body does not answer for the table, or an UPDATE of another column would be
    // expected to work.
    QTest::newRow("some columns are not the table") << QStringList{"GRANT UPDATE (`body`) ON `site_db`.`posts` TO `s`@`h`"}
                                                    << "UPDATE" << "" << false;
    // The privilege comes from the line whose grantee is the role, which has to be read along with
    // the account's own lines.
    QTest::newRow("a role's grants") << QStringList{usage, "GRANT `editor` TO `site`@`localhost`",
                                                    "GRANT SELECT, ALTER ON `site_db`.* TO `editor`"}
                                     << "ALTER" << "" << true;
    // The object is a procedure, so the line says nothing of the table, though the database
    // matches.
    QTest::newRow("a routine's grant is none") << QStringList{"GRANT ALTER ROUTINE ON PROCEDURE `site_db`.`p` TO `s`@`h`"}
                                               << "ALTER ROUTINE" << "" << false;
    // A doubled backtick inside quotes is one backtick: the database is site`db, not site_db.
    QTest::newRow("a quoted backtick") << QStringList{"GRANT ALTER ON `site``db`.* TO `s`@`h`"} << "ALTER" << ""
                                       << false;
}

void TestGrants::grants()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, privilege);
    QFETCH(QString, column);
    std::vector<std::string> text;
    for (const QString &line : lines)
        text.push_back(line.toStdString());
    QTEST(Grants(ParseGrants(text), privilege.toStdString(), "site_db", "posts", column.toStdString()), "granted");
}

QTEST_APPLESS_MAIN(TestGrants)
#include "tst_Grants.moc"
