#ifndef RUXSTATCLIENTSVIEW_H
#define RUXSTATCLIENTSVIEW_H

#include <QTableView>

class ClientsView : public QTableView {
    Q_OBJECT
  public:
    explicit ClientsView(QWidget *parent = nullptr);
    void setModel(QAbstractItemModel *model) override;
};

#endif
