#pragma once

// The program's name and icon as the desktop sees them. No display name is set: Qt would append it to
// every window title (" — VELDRIN"), and the windows' captions are to stand exactly as they are given.
void applyAppIdentity();
