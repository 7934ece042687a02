// Pictures of the main window for review: each page with a job list in several states and
// their progress drawn. The jobs' ranges and figures are made up in place; no download runs.
#pragma once

#include <QString>
#include <QStringList>

class TDownLoaderTest;

// Fills the window's engine and list with the sample jobs and selects the running one.
void FillSampleJobs(TDownLoaderTest& AWindow);

// Writes tasks.png, details.png, options.png and hint.png into AFolder; returns the files
// written. Throws std::runtime_error when a picture cannot be saved.
QStringList WritePagePictures(TDownLoaderTest& AWindow, const QString& AFolder);
