// Settings of the status program: one object for the process, filled from
// its parameter file and the command line, read by everyone through RsCnf.
#ifndef RUXSTATCONFIG_H
#define RUXSTATCONFIG_H

#include <QHash>
#include <QString>
#include <QStringList>

#include "ZUConfigure.h"
#include "basekit.h"

struct RuxstatConfigStruct {
    char *update_interval;
    char *time_format_columns;
    char *time_format_full;
    char *default_tab;
    QStringList *default_ruxservers;
    QHash<QString, int> *update_intervals;
};

class RuxstatConfig : public ZUConfigure {
  public:
    RuxstatConfig();
    ~RuxstatConfig();

    int configure(ParamSet *set);
    // A null-ended list of key and value texts.
    int configure(const char *key1, ...);

    void parseDefaultRuxservers(ParamSet *set);
    void parseUpdateIntervals(ParamSet *set);

    static int parserBypass(ZU_ConfigureSpec *spec, char *value, char *paramRec, void *object);

    // Port number to server name, from the file "ruxserver_names".
    static QHash<int, QString> loadServerNames();

    RuxstatConfigStruct par;
};

extern RuxstatConfig *RsCnf;

#endif
