#pragma once

// The program's name and icon as the desktop sees them. No display name is set: Qt would append it to
// every window title (" — VELDRIN"), and the windows' captions are to stand exactly as they are given.
void applyAppIdentity();

// Puts the program's locale to Chinese (China) and loads Qt's own Chinese texts (standard dialogs and buttons).
// False when Qt's translation is not installed: those texts then stay English.
bool applyChinese();
