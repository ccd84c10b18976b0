// The account manager: the list of accounts with search, and the editing of one account in the
// detail boxes.
#pragma once

#include "app/Shell.h"

namespace qv::forms {
class GridControl;
}

namespace qv::manager {

// Wraps a text in single quotes for a statement, doubling every quote inside it.
QString quoteSqlText(const QString& text);

class AccountManagerWindow : public app::WindowHandlers {
    Q_OBJECT
public:
    explicit AccountManagerWindow(forms::FormWindow& window);
    void creationFinished() override;

    // Reopens the list record set on every account and refills the grid from it.
    void loadAccountList();
    // Fills the grid from whatever the list record set holds now.
    void fillAccountGrid();

    void search();
    void loadAll();
    void clear();
    void showSelectedRecord();
    void addRecord();
    void saveRecord();
    void deleteRecord();

private:
    forms::GridControl& grid() const;
    store::VaultRecordSet& list() const;
};

void RegisterAccountManagerWindow();

} // namespace qv::manager
