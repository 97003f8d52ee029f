// Puts an origin into a database in memory (the CSS 3.0 schema, found
// under $QUORVANE/data/schemas) and reads it back.
#include <stdio.h>
#include <stdlib.h>

#include "tabdb.h"
#include "zelkutil.h"

static int fail(const char *what)
{
    // The toolkit queues its messages; show them with ours.
    char *queued = zu_log_queue_text(0);
    fprintf(stderr, "origins: %s failed\n%s", what, queued != NULL ? queued : "");
    free(queued);
    return 1;
}

int main()
{
    DbCursor db = db_temporary("css3.0");
    if (db.database == DB_INVALID) return fail("db_temporary");
    DbCursor origin = db_locate(db, NULL, "origin", NULL, NULL);
    origin.record = db_add_values(origin, NULL, "orid", 7L, "lat", 47.25, "lon", 8.5, "depth", 10.0, "time",
                                  1300000000.5, "auth", "demo", NULL);
    if (origin.record < 0) return fail("db_add_values");

    long orid = 0, rows = 0;
    double lat = 0, lon = 0;
    char auth[32] = "";
    if (db_get_values(origin, NULL, "orid", &orid, "lat", &lat, "lon", &lon, "auth", auth, NULL) < 0)
        return fail("db_get_values");
    if (db_get_property(origin, DB_PROP_RECORD_COUNT, &rows) < 0) return fail("db_get_property");
    printf("origin %ld at %.2f %.2f by %s; %ld row\n", orid, lat, lon, auth, rows);
    db_close(db);
    return 0;
}
