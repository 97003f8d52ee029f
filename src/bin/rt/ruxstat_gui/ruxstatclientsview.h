/*
 * A QTableView for the clients table that keeps a row-height flag of its own and overrides the
 * points where setup, sizing, painting and selection need the shared helpers.
 */
#ifndef RUXSTATCLIENTSVIEW_H
#define RUXSTATCLIENTSVIEW_H

#include <QTableView>

class ClientsView : public QTableView {
    Q_OBJECT
  public:
    explicit ClientsView(QWidget *parent = nullptr);
    void setModel(QAbstractItemModel *model) override;
    void reset() override;

  protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

  protected slots:
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

  private:
    /* Passed by address to the row-height helpers, which keep through it whether the rows have
       been fitted. */
    bool m_rowHeightFitted = false;
};

#endif
