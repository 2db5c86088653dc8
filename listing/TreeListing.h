#pragma once

// The whole-tree listing: the pictures of a folder and of all its sub-folders in one view. Each folder is
// listed and merged with its own catalog rows exactly as the folder scan does it; the view gets the folders
// in post-order (sub-folders first, in the order the file system gives them, then the folder's own pictures
// by name), at most 2000 pictures per folder and in all.

#include "listing/FolderScan.h"

#include <QString>

class TMyList;

namespace treelisting {

struct ListingOptions {
    folderscan::FolderOpener openFolder; // empty: the real open(2)
    int progressEveryMs = 40;            // how often the window is let paint and read keys during the walk
};

struct ListingResult {
    int folders = 0;      // folders read
    int unreadable = 0;   // folders that could not be opened
    bool stopped = false; // Esc: the folders still being read were dropped, those done are kept
    bool full = false;    // the view's 2000 tiles were taken before every picture was reached
    QString error;        // a catalog error that ended the listing early; empty when none
    folderscan::MergeStats merged;
};

// Lists the tree below `path` into `myList`, freeing every tile of the old view first and collecting the
// new ones in `allList`. The thumbnail worker is paused on entry and woken at the end, the window is busy
// meanwhile, and one catalog transaction is left open. A catalog error stops the walk and is returned,
// with the window, the view and the worker put back as after any listing.
ListingResult getallfile(const QString& path, TMyList& myList, TMyList& allList, folderscan::ScanState& state,
                         folderscan::CommandHost& host, const ListingOptions& options = {});

} // namespace treelisting
