// Test support of the event view: a generated catalogue, hand-made
// databases written row by row, and the capture of at-once reports.
#ifndef TESTS_EVENTVIEW_FIXTURE_H
#define TESTS_EVENTVIEW_FIXTURE_H

#include <stdio.h>

#include <string>

#include "ZUEventView.h"
#include "basekit.h"
#include "tabdb.h"
#include "xv_fixture.h"

// A database of the given tables opened for writing; rows are added with
// db_add_values. The event table file exists (empty) so that the database
// can be opened; every other table file is made by its first row.
struct HandDatabase {
    XVTempDir dir;
    std::string path;
    DbCursor db;

    HandDatabase()
    {
        path = dir.file("hand");
        write_file(path + ".event", "");
        db_invalid_cursor(&db);
        db_open(path.c_str(), "r+", &db);
    }
    ~HandDatabase()
    {
        if (db.database != DB_INVALID) db_close(db);
    }
    DbCursor table(const char *name) const { return db_locate(db, nullptr, name, nullptr, nullptr); }
};

#endif
