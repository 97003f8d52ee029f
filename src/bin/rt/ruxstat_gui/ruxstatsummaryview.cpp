#include "ruxstatsummaryview.h"

#include <QHeaderView>
#include <QScrollBar>

#include "ruxstatsummarymodel.h"

SummaryView::SummaryView(QWidget *parent) : QWidget(parent), ui(new Ui_SummaryView)
{
    ui->setupUi(this);
}

SummaryView::~SummaryView() { delete ui; }

void SummaryView::setModel(RuxstatSummaryModel *model)
{
    if (m_model)
        disconnect(m_model, &QAbstractItemModel::modelReset, this, &SummaryView::manual_on_model_modelReset);
    m_model = model;
    if (m_model) {
        connect(m_model, &QAbstractItemModel::modelReset, this, &SummaryView::manual_on_model_modelReset);
        manual_on_model_modelReset();
    }
}

static void setCell(QTableWidget *t, int row, int col, const QString &text, bool right)
{
    QTableWidgetItem *item = new QTableWidgetItem(text);
    if (right) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(row, col, item);
}

// The two count tables start 160 pixels wide with their value column
// stretched, which leaves a large count (2,147,483,647) partly outside the
// visible area. They take at least that width and otherwise as much as
// their row names and widest value need, and the height of all their rows,
// so that every value shows whole without scrolling.
static void fitCountTable(QTableWidget *t)
{
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QHeaderView *rows = t->verticalHeader();
    QHeaderView *columns = t->horizontalHeader();
    int values = qMax(static_cast<QAbstractItemView *>(t)->sizeHintForColumn(0), columns->sectionSizeHint(0));
    // A stretched last column never gets narrower than it was when the
    // stretching began (about 100 pixels here): it begins again from the
    // width the values need.
    columns->setStretchLastSection(false);
    columns->resizeSection(0, values);
    columns->setStretchLastSection(true);
    int frame = 2 * t->frameWidth();
    int width = frame + rows->sizeHint().width() + values;
    int height = frame + columns->sizeHint().height() + rows->length();
    t->setFixedWidth(qMax(160, width));
    t->setMinimumHeight(height);
}

void SummaryView::manual_on_model_modelReset()
{
    if (m_model == nullptr) return;
    auto text = [this](RuxstatSummaryType t) { return m_model->enumdData(t).toString(); };
    // Values the server sent before it stopped answering are kept, greyed
    // and marked, so that they are not taken for current ones.
    const bool stale = m_model->stale();
    QString resolved = ui->resolvedFormat.arg(text(SummaryHost), 0, ' ').arg(text(SummaryServerName), 0, ' ');
    if (stale) resolved += "  " + QCoreApplication::translate("SummaryView", "(stale)");
    ui->ruxserverResolvedLabel->setText(resolved);
    for (QWidget *w : {(QWidget *)ui->ruxserverNumericLabel, (QWidget *)ui->localInfoTable, (QWidget *)ui->ratesTable,
                       (QWidget *)ui->maximaTable, (QWidget *)ui->candsTable, (QWidget *)ui->connsTable})
        w->setEnabled(!stale);
    ui->ruxserverNumericLabel->setText(
        ui->numericFormat.arg(text(SummaryAddress)).arg(m_model->enumdData(SummaryPort).toString().toInt(nullptr, 10)));

    const RuxstatSummaryType local[] = {SummaryVersion, SummaryDirectory, SummaryInitialized, SummaryStarted,
                                        SummaryRunTime, SummaryUser,      SummaryPid,         SummaryCpu};
    for (int i = 0; i < 8; i++) setCell(ui->localInfoTable, i, 0, text(local[i]), false);

    const RuxstatSummaryType rates[3][2] = {{SummaryInPacketRate, SummaryOutPacketRate},
                                            {SummaryInByteRate, SummaryOutByteRate},
                                            {SummaryInStashRate, SummaryOutStashRate}};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 2; c++) setCell(ui->ratesTable, r, c, text(rates[r][c]), true);

    const RuxstatSummaryType maxima[] = {SummaryRingSize, SummaryMaxPackets, SummaryMaxSources};
    for (int i = 0; i < 3; i++) setCell(ui->maximaTable, i, 0, text(maxima[i]), false);

    const RuxstatSummaryType cands[] = {SummaryNumClients, SummaryReaping, SummaryStalled, SummaryMaxLag,
                                        SummaryNumSources};
    for (int i = 0; i < 5; i++) setCell(ui->candsTable, i, 0, text(cands[i]), true);

    const RuxstatSummaryType conns[] = {SummaryOpens, SummaryCloses, SummaryErrors, SummaryRejections};
    for (int i = 0; i < 4; i++) setCell(ui->connsTable, i, 0, text(conns[i]), true);

    fitCountTable(ui->candsTable);
    fitCountTable(ui->connsTable);
}
