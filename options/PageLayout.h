#pragma once

#include <QString>

class QCheckBox;
class QGridLayout;
class QGroupBox;
class QWidget;

// Adds a titled group box to `page`'s vertical layout and returns the grid inside it, whose two
// columns hold the page's check boxes.
QGridLayout* AddGroup(QWidget* page, const QString& title);

// Makes a check box named `id` (its control id) with the label `text` in `grid` at `row`, `column`.
QCheckBox* AddCheck(QGridLayout* grid, const char* id, const QString& text, int row, int column);

// Ends `page`'s layout with a stretch under the last group box.
void FinishPage(QWidget* page);
