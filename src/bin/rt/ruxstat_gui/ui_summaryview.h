// Form of the summary view: labels naming the server and five small tables.
#ifndef UI_SUMMARYVIEW_H
#define UI_SUMMARYVIEW_H

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QString>
#include <QTableWidget>
#include <QWidget>

// Widgets of the summary view; the two format strings are filled by retranslateUi together with
// the header texts, so a retranslation refreshes them as well.
class Ui_SummaryView {
  public:
    QGridLayout *gridLayout;
    QHBoxLayout *topLayout;
    QHBoxLayout *bottomLayout;
    // Patterns with two place holders: filled with a and b, resolvedFormat gives "a:b" and
    // numericFormat gives "(a:b)".
    QString resolvedFormat;
    QString numericFormat;
    QLabel *ruxserverLabel;
    QLabel *ruxserverResolvedLabel;
    QLabel *ruxserverNumericLabel;
    QTableWidget *localInfoTable;
    QTableWidget *ratesTable;
    QTableWidget *maximaTable;
    QTableWidget *candsTable;
    QTableWidget *connsTable;

    void setupUi(QWidget *view)
    {
        // The view keeps its own object name when the caller has already set one.
        if (view->objectName().isEmpty()) view->setObjectName("SummaryView");
        gridLayout = new QGridLayout(view);
        gridLayout->setObjectName("gridLayout");
        // The two row layouts start without a parent; addLayout later places them under
        // gridLayout.
        topLayout = new QHBoxLayout;
        bottomLayout = new QHBoxLayout;
        ruxserverLabel = new QLabel(view);
        ruxserverLabel->setObjectName("ruxserverLabel");
        ruxserverResolvedLabel = new QLabel(view);
        ruxserverResolvedLabel->setObjectName("ruxserverResolvedLabel");
        ruxserverResolvedLabel->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // The server's host name as it sent it, never taken for markup.
        ruxserverResolvedLabel->setTextFormat(Qt::PlainText);
        // The host name stands out in bold italic between the caption and the numeric address.
        QFont f = ruxserverResolvedLabel->font();
        f.setBold(true);
        f.setItalic(true);
        ruxserverResolvedLabel->setFont(f);
        ruxserverNumericLabel = new QLabel(view);
        ruxserverNumericLabel->setObjectName("ruxserverNumericLabel");
        ruxserverNumericLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        topLayout->addWidget(ruxserverLabel);
        topLayout->addWidget(ruxserverResolvedLabel);
        topLayout->addWidget(ruxserverNumericLabel);
        gridLayout->addLayout(topLayout, 0, 0, 1, 3);

        // Eight rows and one value column; it has no column header because the row headers name
        // each value, and the rows fit their contents.
        localInfoTable = table(view, "localInfoTable", 8, 1);
        localInfoTable->horizontalHeader()->hide();
        localInfoTable->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
        localInfoTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        localInfoTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        localInfoTable->horizontalHeader()->setStretchLastSection(true);
        gridLayout->addWidget(localInfoTable, 1, 0, 1, 2);

        // The capacity table sits beside the local info table, in column 2 of the same grid row.
        maximaTable = table(view, "maximaTable", 3, 1);
        maximaTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        maximaTable->horizontalHeader()->setStretchLastSection(true);
        maximaTable->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        gridLayout->addWidget(maximaTable, 1, 2);

        candsTable = table(view, "candsTable", 5, 1);
        candsTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        // Both count tables have a fixed 160-pixel width, so extra width in the bottom row goes to
        // the rates table.
        candsTable->setFixedWidth(160);
        candsTable->horizontalHeader()->setStretchLastSection(true);
        connsTable = table(view, "connsTable", 4, 1);
        connsTable->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        connsTable->setFixedWidth(160);
        connsTable->horizontalHeader()->setStretchLastSection(true);
        // Two value columns (input and output) that split the table's width evenly; a stretch
        // factor of 1 lets the table take the bottom row's spare width.
        ratesTable = table(view, "ratesTable", 3, 2);
        ratesTable->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
        ratesTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        bottomLayout->addWidget(candsTable);
        bottomLayout->addWidget(connsTable);
        bottomLayout->addWidget(ratesTable, 1);
        gridLayout->addLayout(bottomLayout, 2, 0, 1, 3);

        // Only the middle row of tables grows with the view; the columns share the width 1:2:1.
        gridLayout->setRowStretch(0, 0);
        gridLayout->setRowStretch(1, 1);
        gridLayout->setRowStretch(2, 0);
        gridLayout->setColumnStretch(0, 1);
        gridLayout->setColumnStretch(1, 2);
        gridLayout->setColumnStretch(2, 1);
        retranslateUi(view);
    }

    void retranslateUi(QWidget *)
    {
        resolvedFormat = tr("%1:%2");
        numericFormat = tr("(%1:%2)");
        ruxserverLabel->setText(tr("ruxserver:"));
        headers(localInfoTable, Qt::Vertical,
                {tr("Version"), tr("Directory"), tr("Initialized"), tr("Started"), tr("Run Time"), tr("User"),
                 tr("PID"), tr("CPU Use")});
        headers(maximaTable, Qt::Horizontal, {tr("Capacity")});
        headers(maximaTable, Qt::Vertical, {tr("Bytes"), tr("Packets"), tr("Sources")});
        headers(candsTable, Qt::Horizontal, {tr("Item Count")});
        // The indent marks Reaping, Stalled and Max. Lag as parts of the client count above them.
        const QString indent("    ");
        headers(candsTable, Qt::Vertical,
                {tr("Clients"), indent + tr("Reaping"), indent + tr("Stalled"), indent + tr("Max. Lag"),
                 tr("Sources")});
        headers(connsTable, Qt::Horizontal, {tr("Event Count")});
        headers(connsTable, Qt::Vertical, {tr("Opens"), tr("Closes"), tr("Errors"), tr("Rejections")});
        // The third header text has no column and so is never shown.
        headers(ratesTable, Qt::Horizontal, {tr("Input Rate"), tr("Output Rate"), QString()});
        headers(ratesTable, Qt::Vertical, {tr("Packets"), tr("Bytes"), tr("Stashes")});
    }

  private:
    // Texts are looked up in the "SummaryView" context, the default object name setupUi gives the
    // view.
    static QString tr(const char *text) { return QCoreApplication::translate("SummaryView", text); }
    static QTableWidget *table(QWidget *parent, const char *name, int rows, int cols)
    {
        // Each table is created with the view as its parent, so the view owns it.
        QTableWidget *t = new QTableWidget(rows, cols, parent);
        t->setObjectName(name);
        return t;
    }
    static void headers(QTableWidget *t, Qt::Orientation o, const QStringList &texts)
    {
        // Horizontal labels are limited to the table's column count; vertical ones are given as
        // they are, and each list here has one label per row.
        if (o == Qt::Horizontal)
            t->setHorizontalHeaderLabels(texts.mid(0, t->columnCount()));
        else
            t->setVerticalHeaderLabels(texts);
    }
};

#endif
