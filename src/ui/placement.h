// Where a window of the program's own opens: beside the main window, never past the screen.
#pragma once

class QWidget;

// Beside the main window, frame and all, slid back onto the screen where it would not fit.
void PlaceBesideMain(QWidget* window, QWidget* main);
