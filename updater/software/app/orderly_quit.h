#pragma once

class MainWindow;

// Quitting while dfu-util writes the unit's flash lets the download run to its
// end first: a download cut short leaves the unit with neither image. Q,
// Escape, closing the window and SIGINT, SIGTERM and SIGHUP all come here.
// Meanwhile the status line says the tool is finishing and keys are ignored;
// a download that hangs is ended by the runner (no output for 30 s).

// Takes over Q, Escape and closing of the window; called once by the wiring.
void installOrderlyQuit(MainWindow *window);

// Ends the tool as Q always did, unless a download runs: then once it has ended.
void requestQuit();
