// Form of the main window: menu with a clock in its corner, a tool bar
// with the server and interval choices, and the three tabs.
#ifndef UI_MWRUXSTATGUI_H
#define UI_MWRUXSTATGUI_H

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <QWidget>

#include "ruxstatclientsview.h"
#include "ruxstatsourcesview.h"
#include "ruxstatsummaryview.h"

// Widgets of the main window; setupUi sets every pointer, so no member may be used before it runs,
// and each widget ends up under the window through its Qt parent.
class Ui_MWRuxstatGui {
  public:
    QWidget *centralWidget;
    QMenuBar *menuBar;
    QMenu *menuFile;
    QToolBar *mainToolBar;
    QAction *actionPrint;
    QAction *actionQuit;
    QAction *actionRefresh;
    QLabel *ruxnameLabel;
    QLabel *clockLabel;
    QLabel *updatedLabel;
    QLabel *updateTimeLabel;
    QComboBox *ruxnameComboBox;
    QComboBox *updateIntervalComboBox;
    QTabWidget *tabWidget;
    QWidget *tabSummary;
    QWidget *tabClients;
    QWidget *tabSources;
    QGridLayout *centralWidgetGridLayout;
    QGridLayout *tabSummaryGridLayout;
    QGridLayout *tabClientsGridLayout;
    QGridLayout *tabSourcesGridLayout;
    SummaryView *summaryView;
    ClientsView *clientTableView;
    SourcesView *sourceTableView;

    // Builds the widgets; the caller fills the interval combo and picks
    // the tab (both depend on the configuration).
    void setupUi(QMainWindow *w)
    {
        w->setObjectName("MWRuxstatGui");
        actionPrint = new QAction(w);
        actionPrint->setObjectName("actionPrint");
        actionQuit = new QAction(w);
        actionQuit->setObjectName("actionQuit");
        actionRefresh = new QAction(w);
        actionRefresh->setObjectName("actionRefresh");
        // Refresh and the interval combo start disabled, and nothing in setupUi enables them.
        actionRefresh->setEnabled(false);

        centralWidget = new QWidget(w);
        centralWidget->setObjectName("centralWidget");
        // Stretch of 1 both ways lets the central widget take the room the menu and tool bar
        // leave.
        QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
        sp.setHorizontalStretch(1);
        sp.setVerticalStretch(1);
        centralWidget->setSizePolicy(sp);
        centralWidgetGridLayout = new QGridLayout(centralWidget);
        centralWidgetGridLayout->setObjectName("centralWidgetGridLayout");
        centralWidgetGridLayout->setSpacing(6);
        centralWidgetGridLayout->setContentsMargins(11, 11, 11, 11);
        w->setCentralWidget(centralWidget);

        menuBar = new QMenuBar(w);
        menuBar->setObjectName("menuBar");
        // The menu bar is drawn by Qt inside the window rather than handed to a platform menu, so
        // its corner widget holding the clock shows with it.
        menuBar->setNativeMenuBar(false);
        menuFile = new QMenu(menuBar);
        menuFile->setObjectName("menuFile");
        menuBar->addAction(menuFile->menuAction());
        menuFile->addAction(actionPrint);
        menuFile->addAction(actionQuit);
        w->setMenuBar(menuBar);
        QWidget *corner = new QWidget(menuBar);
        QGridLayout *cornerLayout = new QGridLayout(corner);
        cornerLayout->setContentsMargins(0, 0, 0, 0);
        clockLabel = new QLabel(corner);
        clockLabel->setObjectName("clockLabel");
        // Fifty spaces reserve the clock's width before it gets its first text, so the corner does
        // not start narrow.
        clockLabel->setText(QString(50, ' '));
        cornerLayout->addWidget(clockLabel, 1, 0);
        menuBar->setCornerWidget(corner, Qt::TopRightCorner);

        mainToolBar = new QToolBar(w);
        mainToolBar->setObjectName("mainToolBar");
        mainToolBar->setFloatable(false);
        mainToolBar->setMovable(false);
        w->addToolBar(Qt::TopToolBarArea, mainToolBar);
        ruxnameLabel = new QLabel(mainToolBar);
        ruxnameLabel->setObjectName("ruxnameLabel");
        mainToolBar->addWidget(ruxnameLabel);
        ruxnameComboBox = new QComboBox(mainToolBar);
        ruxnameComboBox->setObjectName("ruxnameComboBox");
        // Editable, with a blank first entry; names typed in are added at the bottom, and the box
        // widens to its longest entry.
        ruxnameComboBox->setEditable(true);
        ruxnameComboBox->addItem(QString());
        ruxnameComboBox->setInsertPolicy(QComboBox::InsertAtBottom);
        ruxnameComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        mainToolBar->addWidget(ruxnameComboBox);
        mainToolBar->addAction(actionRefresh);
        updateIntervalComboBox = new QComboBox(mainToolBar);
        updateIntervalComboBox->setObjectName("updateIntervalComboBox");
        updateIntervalComboBox->setEnabled(false);
        mainToolBar->addWidget(updateIntervalComboBox);
        // The expanding spacer pushes the "updated" caption and the time label to the right end of
        // the tool bar; the 20-pixel spacing keeps the caption off the time.
        QWidget *spacer = new QWidget(mainToolBar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        QHBoxLayout *spacerLayout = new QHBoxLayout(spacer);
        updatedLabel = new QLabel(spacer);
        updatedLabel->setObjectName("updatedLabel");
        updatedLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        spacerLayout->addWidget(updatedLabel);
        spacerLayout->addSpacing(20);
        mainToolBar->addWidget(spacer);
        updateTimeLabel = new QLabel(mainToolBar);
        updateTimeLabel->setObjectName("updateTimeLabel");
        updateTimeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        mainToolBar->addWidget(updateTimeLabel);

        // The tab widget fills the central grid's only cell, at row 0 and column 0.
        tabWidget = new QTabWidget(centralWidget);
        tabWidget->setObjectName("tabWidget");
        QSizePolicy tp(QSizePolicy::Expanding, QSizePolicy::Expanding);
        tp.setHorizontalStretch(0);
        tp.setVerticalStretch(0);
        tabWidget->setSizePolicy(tp);
        centralWidgetGridLayout->addWidget(tabWidget, 0, 0);
        // page() writes the new page's grid layout through its second argument, so each view is
        // then placed in cell 0,0 of its own page.
        tabSummary = page("tabSummary", &tabSummaryGridLayout);
        summaryView = new SummaryView(tabSummary);
        summaryView->setObjectName("summaryView");
        tabSummaryGridLayout->addWidget(summaryView, 0, 0);
        tabClients = page("tabClients", &tabClientsGridLayout);
        clientTableView = new ClientsView(tabClients);
        clientTableView->setObjectName("clientTableView");
        tabClientsGridLayout->addWidget(clientTableView, 0, 0);
        tabSources = page("tabSources", &tabSourcesGridLayout);
        sourceTableView = new SourcesView(tabSources);
        sourceTableView->setObjectName("sourceTableView");
        tabSourcesGridLayout->addWidget(sourceTableView, 0, 0);
        // The order of the tabs is the index order retranslateUi relies on: 0 Summary, 1 Clients,
        // 2 Sources.
        tabWidget->addTab(tabSummary, QString());
        tabWidget->addTab(tabClients, QString());
        tabWidget->addTab(tabSources, QString());

        // Every visible text is set only in retranslateUi, so calling it again later replaces them
        // all.
        retranslateUi(w);
    }

    void retranslateUi(QMainWindow *w)
    {
        w->setWindowTitle(tr("ruxstat_gui"));
        // The ellipsis is kept outside tr(), so a translation holds only the word.
        actionPrint->setText(tr("Print") + "...");
        actionQuit->setText(tr("Quit"));
        actionRefresh->setText(tr("Refresh"));
        menuFile->setTitle(tr("File"));
        // The spaces around these captions are added outside the translation, as padding next to
        // the combo box and the time.
        ruxnameLabel->setText(" " + tr("ruxname") + ": ");
        updatedLabel->setText(" " + tr("updated") + ": ");
        tabWidget->setTabText(0, tr("Summary"));
        tabWidget->setTabText(1, tr("Clients"));
        tabWidget->setTabText(2, tr("Sources"));
    }

  private:
    // All texts are looked up in the "MWRuxstatGui" context, the same name setupUi gives the
    // window.
    static QString tr(const char *text) { return QCoreApplication::translate("MWRuxstatGui", text); }
    QWidget *page(const char *name, QGridLayout **layout)
    {
        // The page is created without a parent; addTab in setupUi later reparents it to the tab
        // widget.
        QWidget *p = new QWidget;
        p->setObjectName(name);
        *layout = new QGridLayout(p);
        (*layout)->setSpacing(6);
        (*layout)->setContentsMargins(11, 11, 11, 11);
        return p;
    }
};

#endif
