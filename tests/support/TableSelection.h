#pragma once

#include "ui_MainForm.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

// Fills both lists of the "Table selection" page and picks a table and a
// column in them, as a user does with the mouse.
inline void pickTableAndField(Ui::MainForm &ui, const QString &table, const QString &field)
{
    QTest::mouseClick(ui.LoadTablesButton, Qt::LeftButton);
    ui.TablesComboBox->hidePopup();
    ui.TablesComboBox->setCurrentIndex(ui.TablesComboBox->findText(table));
    QTest::mouseClick(ui.LoadFieldsButton, Qt::LeftButton);
    ui.FieldsComboBox->hidePopup();
    ui.FieldsComboBox->setCurrentIndex(ui.FieldsComboBox->findText(field));
}
