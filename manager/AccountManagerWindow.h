// The account manager: the list of accounts with search, and the editing of one account in the
// detail boxes.
#pragma once

#include "app/Shell.h"
#include "store/Schema.h"

#include <array>
#include <optional>
#include <string>

namespace qv::forms {
class GridControl;
}

namespace qv::manager {

// Shown when a save or delete is refused because another program changed the record first.
inline const QString kChangedElsewhereText =
    QStringLiteral("此记录已被其他程序修改，您的更改没有保存");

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
    // Says why a change the vault refused was not made; silent where nothing was lost.
    void reportRefusal(const store::VaultRecordSet& recordSet) const;

    // The record as the detail boxes showed it when its row was selected (columns 1 to 9 as
    // stored, NULL as nothing), so that a save writes only what would change the stored value
    // and can tell when another program changed the same values since.
    struct ShownRecord {
        bool known = false;
        QString number;
        std::array<std::optional<std::string>, store::kAccountColumnCount> values;
    };
    ShownRecord shown_;
};

void RegisterAccountManagerWindow();

} // namespace qv::manager
