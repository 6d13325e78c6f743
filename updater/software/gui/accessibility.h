#pragma once

#include <QString>

class MainWindow;
struct GuiContext;

// What assistive technology (a screen reader, through the desktop's
// accessibility bus) learns about the main window: a name and a description
// for every part, the picture and the ring marker as pictures of what they
// show, and the status line as the window's status bar, whose changes of text
// are sent as changes of its name.
void describeForAssistiveTechnology(MainWindow &window, const GuiContext &context);

// Makes the picture and the ring markers appear as pictures and the status
// line as a status bar; needed before the window is first shown.
void installAccessibleWindowParts();

// Object names by which those parts are known.
QString pictureObjectName();
QString statusLineObjectName();

// What a label of the settings file is, for assistive technology; empty for an
// id the window does not know.
QString labelDescription(const QString &labelId);

// The text a rich-text label shows, without markup, as a screen reader reads it.
QString plainTextOf(const QString &labelText);
