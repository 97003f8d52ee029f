// The Summary tab: not an item view; it copies selected rows of the
// summary model into labels and small tables on every model reset.
#ifndef RUXSTATSUMMARYVIEW_H
#define RUXSTATSUMMARYVIEW_H

#include <QWidget>

#include "ui_summaryview.h"

class RuxstatSummaryModel;

class SummaryView : public QWidget {
    Q_OBJECT
  public:
    explicit SummaryView(QWidget *parent = nullptr);
    ~SummaryView();
    void setModel(RuxstatSummaryModel *model);
    Ui_SummaryView *form() { return ui; }

  public slots:
    void manual_on_model_modelReset();

  private:
    Ui_SummaryView *ui;
    RuxstatSummaryModel *m_model = nullptr;
};

#endif
