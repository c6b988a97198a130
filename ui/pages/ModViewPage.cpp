// The modulator view "MODVIEW": one list of the 16 modulators with their parameters. The list
// drawer keeps a row-kind page on top of "MODVIEW" ("MODVIEW/LFO{F}" ...) so the soft keys
// follow the kind of row selected; the int rows step in place, the jump chooser moves to a
// modulator by name and quick change hands the encoder to the value steps.
//
// Edits write the modulators' tables under their paramsMtx; the main thread reads them at its
// next modulator pass.
#include <algorithm>

#include "core/Utils.h"
#include "modulation/MODS.h"
#include "ui/GUI.h"
#include "ui/ListCursor.h"

// Drives the modulator list: the cursor over mlt, the page that matches the selected row, stepping
// in place, jumping by name and randomising. SetStateModView copies the table into mlt, and the
// row handlers reach their row through this lookup, which returns null when the cursor is out of
// range, so callers must check. The pointer refers into mlt and must not be kept across a reload
// of the table. The soft keys depend on an order: menu_selections is loaded for a page first, and
// MODVIEWCheckButtonVisibility then adjusts those entries.
const MListItem* GUI::SelectedModRow() const
{
    if (modview_selection < 0 || modview_selection >= static_cast<int>(mlt.size()))
        return nullptr;
    return &mlt[static_cast<size_t>(modview_selection)];
}

// Builds the page name from the modulator's kind and the row's type: an int row of an LFO gives
// "MODVIEW/LFO{I}", an input row of a MATH gives "MODVIEW/MATH{M}". A header gives an empty
// string, which tells the caller to leave the page alone.
std::string GUI::ModRowKindPage(const MListItem& row)
{
    if (row.type == isHeader)
        return std::string();
    const char* kind = row.objType == isLFO ? "LFO" : row.objType == isENV ? "ENV" : "MATH";
    const char* sub = row.type == isIParam ? "{I}" : row.type == isFParamMap ? "{M}" : "{F}";
    return std::string("MODVIEW/") + kind + sub;
}

void GUI::ApplyModRowKindPage()
{
    const MListItem* row = SelectedModRow();
    if (!row || !EVENTS)
        return;
    const std::string target = ModRowKindPage(*row);
    if (target.empty())
        return;
    {
        // This is a plain std::mutex, which a thread must not lock twice, so the block ends before
        // the further calls into EVENTS. The stack must not be empty here, since back() is taken
        // unchecked.
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        std::string& top = EVENTS->state.back();
        // Only the prefix is compared, so an editor open on this row, such as
        // "MODVIEW/LFO{I}/SET", counts as a match and is not replaced.
        if (top.compare(0, target.size(), target) == 0)
            return;
        // The row-kind page is pushed once above "MODVIEW"; later changes overwrite it in place,
        // so moving through the list does not grow the stack.
        if (top == "MODVIEW")
            EVENTS->state.push_back(target);
        else
            top = target;
    }
    menu_selections = EVENTS->MenuEntries(target);
    MODVIEWCheckButtonVisibility();
}

void GUI::MODVIEWCheckButtonVisibility()
{
    const MListItem* row = SelectedModRow();
    const std::string page = EVENTS ? EVENTS->CurrentPage() : std::string();
    bool visible = false;
    if (page == "MODVIEW/RANDOM") {
        visible = true;
        if (row && row->obj) {
            std::string name = row->obj->name;
            // The blank is dropped for the key label: "LFO 3" becomes "RAND LFO3".
            name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
            const char* group = row->objType == isLFO ? "LFOs" : row->objType == isENV ? "ENVs" : "MATHs";
            const std::string labels[3] = {"RAND " + name, std::string("RAND ") + group, "RAND ALL"};
            for (size_t i = 0; i < 3 && i < menu_selections.size(); ++i)
                menu_selections[i].name = labels[i];
        }
    } else if (row) {
        // Headers and input rows keep their keys without a look at the parameter's name; for the
        // others a name of "None" or an index beyond the table hides them.
        if (row->type == isHeader || row->type == isFParamMap) {
            visible = true;
        } else if (row->params) {
            std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
            const size_t i = static_cast<size_t>(row->index);
            const std::vector<std::string>& names =
                row->type == isIParam ? row->params->iParamsNames : row->params->fParamsNames;
            visible = i < names.size() && names[i] != "None";
        }
    }
    // The page's way out (BACK, the encoder's push) stays on every row.
    for (menuItem& e : menu_selections)
        if (e.name != "BLANK")
            e.visible = visible || e.close ? 1 : 0;
}

// ------------------------------------------------------------------------ opening and moving

void GUI::SetStateModView()
{
    if (!EVENTS)
        return;
    // Called again from a page whose name starts with "MODVIEW", this function leaves the view
    // instead of opening it, so one function serves both ways.
    if (EVENTS->CurrentPage().compare(0, 7, "MODVIEW") == 0) {
        // The page's way out (its BACK, the encoder's push) first closes an open jump chooser.
        if (mvJumpActive) {
            CloseModviewJump();
            return;
        }
        ExitToMain();
        currentQuestionActive = 0;
        quickChange = 0;
        return;
    }
    if (MODS)
        mlt = MODS->GetTable();
    const int rows = static_cast<int>(mlt.size());
    if (modview_offset + modview_selection > rows || modview_selection >= rows) {
        modview_offset = 0;
        modview_selection = 2;
    }
    // The cursor moves down off a header, stopping at the last row whatever its type. The next
    // loop then scrolls until it lies within the ten rows of the window.
    while (modview_selection < rows - 1 && mlt[static_cast<size_t>(modview_selection)].type == isHeader)
        ++modview_selection;
    while (modview_selection > modview_offset + 9)
        ++modview_offset;
    PushPage("MODVIEW", "MODVIEW_Next", "MODVIEW_Prev");
}

// Moves to the next row that is not a header. If only headers follow, the cursor stays where it
// is.
void GUI::MODVIEWNext(const std::string&)
{
    const int rows = static_cast<int>(mlt.size());
    if (modview_selection < rows - 1) {
        int next = modview_selection + 1;
        while (next < rows - 1 && mlt[static_cast<size_t>(next)].type == isHeader)
            ++next;
        if (mlt[static_cast<size_t>(next)].type != isHeader)
            modview_selection = next;
        // A loop rather than a single step, because skipping headers can move the cursor by
        // several rows at once.
        while (modview_selection > modview_offset + 9)
            ++modview_offset;
    }
    MODVIEWCheckButtonVisibility();
}

void GUI::MODVIEWPrev(const std::string&)
{
    if (modview_selection > 1) {
        --modview_selection;
        while (modview_selection > 0 && mlt[static_cast<size_t>(modview_selection)].type == isHeader)
            --modview_selection;
        if (modview_selection < modview_offset)
            modview_offset = modview_selection;
    } else if (modview_offset > 0) {
        // With the cursor at row 0 or 1, a further turn only scrolls: at row 1 with offset 1 the
        // offset becomes 0, which brings row 0 into view.
        --modview_offset;
    }
    MODVIEWCheckButtonVisibility();
}

// Steps the selected int row without opening an editor, wrapping as StepModEnum does: with three
// labels the order is 0, 1, 2, 0. No window offset needs to follow here.
void GUI::StepModInt(int direction)
{
    const MListItem* row = SelectedModRow();
    if (!row || row->type != isIParam || !row->params)
        return;
    lem_modSourceChanged = 1;
    {
        std::lock_guard<std::recursive_mutex> lock(row->params->paramsMtx);
        const size_t i = static_cast<size_t>(row->index);
        if (i < row->params->iParamsLocalConstants.size() && i < row->params->iParamsEnums.size()) {
            const int n = static_cast<int>(row->params->iParamsEnums[i].size());
            int& v = row->params->iParamsLocalConstants[i];
            if (direction > 0)
                v = v + 1 >= n ? 0 : v + 1;
            else
                v = v <= 0 ? std::max(0, n - 1) : v - 1;
        }
    }
    if (row->obj)
        row->obj->checkOverrideModChanged();
    MODVIEWCheckButtonVisibility();
}

void GUI::MODVIEWINext_NA()
{
    StepModInt(1);
}

void GUI::MODVIEWIPrev_NA()
{
    StepModInt(-1);
}

// Only the encoder's binding and the flags change, while the cursor stays on its row. The quick
// steps end in StepModValue, which ignores headers and int rows.
void GUI::MODVIEWQuickChange(const std::string& arg)
{
    if (!EVENTS)
        return;
    if (arg == "1") {
        SetEncoderFuncs("MODVIEW_QuickNext", "MODVIEW_QuickPrev");
        quickChangeType = quickNone;
        quickChange = 1;
    } else {
        SetEncoderFuncs("MODVIEW_Next", "MODVIEW_Prev");
        quickChange = 0;
    }
}

void GUI::MODVIEWQuickNext(const std::string& arg)
{
    MODVIEWVALNext(arg);
}

void GUI::MODVIEWQuickPrev(const std::string& arg)
{
    MODVIEWVALPrev(arg);
}

// ------------------------------------------------------------------------ jump chooser

void GUI::MODVIEWJump(const std::string& arg)
{
    if (!EVENTS)
        return;
    // "0" accepts the highlighted name and closes the chooser; the other arguments open it, with
    // "1" to "3" choosing the kind listed.
    if (arg == "0") {
        if (mvSelection >= 0 && mvSelection < static_cast<int>(mvText.size())) {
            const std::string& name = mvText[static_cast<size_t>(mvSelection)];
            const int rows = static_cast<int>(mlt.size());
            for (int i = 0; i < rows; ++i)
                if (mlt[static_cast<size_t>(i)].text == name) {
                    // Row i is the one whose text equals the name, and the cursor goes to the row
                    // below it, or stays on i if that is the last row.
                    modview_selection = std::min(i + 1, rows - 1);
                    // The match becomes the top line unless fewer than ten rows remain from it.
                    // With 100 rows, a match at 40 gives offset 40, while one at 95 gives offset
                    // 90 with the cursor on 96.
                    modview_offset = rows - i < 10 ? std::max(0, rows - 10) : i;
                    break;
                }
        }
        CloseModviewJump();
        return;
    }
    const char* kinds[3] = {"LFO", "ENV", "MATH"};
    const int counts[3] = {8, 4, 4};
    if (arg == "1" || arg == "2" || arg == "3") {
        const int k = arg[0] - '1';
        mvText.clear();
        // These names must equal the row texts in mlt exactly, "LFO 1" for example, or accepting
        // one closes the chooser without moving the cursor.
        for (int i = 1; i <= counts[k]; ++i)
            mvText.push_back(Format("%s %d", kinds[k], i));
        mvMaxSelection = counts[k];
    }
    mvSelection = 0;
    mvOffset = 0;
    SetEncoderFuncs("MODVIEW_JumpNext", "MODVIEW_JumpPrev");
    mvJumpActive = 1;
}

// Reached both by accepting a name and by leaving through SetStateModView, so the encoder goes
// back to the list in either case.
void GUI::CloseModviewJump()
{
    mvJumpActive = 0;
    SetEncoderFuncs("MODVIEW_Next", "MODVIEW_Prev");
    MODVIEWCheckButtonVisibility();
}

void GUI::MODVIEWJumpNext(const std::string&)
{
    ListCursorDown(mvSelection, mvOffset, mvMaxSelection, 10);
}

void GUI::MODVIEWJumpPrev(const std::string&)
{
    ListCursorUp(mvSelection, mvOffset);
}

void GUI::DrawModviewJump()
{
    DrawSelectionBox("Jump to Modulator", nullptr, nullptr, nullptr, &mvText, mvSelection, -1, mvOffset,
                     mvMaxSelection - 1);
    DrawEncoder(287, 165, 1);
}

// ------------------------------------------------------------------------ randomisation page

void GUI::SetStateLEMRandom()
{
    if (!EVENTS)
        return;
    {
        // The page goes straight onto the stack without touching the encoder's binding.
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        EVENTS->state.push_back("MODVIEW/RANDOM");
    }
    menu_selections = EVENTS->MenuEntries("MODVIEW/RANDOM");
    // Must follow the loading of the entries: the "RAND" labels are written into menu_selections
    // and would be overwritten by a later load.
    MODVIEWCheckButtonVisibility();
    menu_offset = 0;
}

// The kind is told from the name, blank included, and the cast itself is unchecked. An object's
// name must therefore start with the prefix of its real class; with another name it is treated as
// a different kind or as none.
LFO* GUI::AsLFO(Mod* m)
{
    return m && m->name.compare(0, 4, "LFO ") == 0 ? static_cast<LFO*>(m) : nullptr;
}

ENV* GUI::AsENV(Mod* m)
{
    return m && m->name.compare(0, 4, "ENV ") == 0 ? static_cast<ENV*>(m) : nullptr;
}

MATH* GUI::AsMATH(Mod* m)
{
    return m && m->name.compare(0, 5, "MATH ") == 0 ? static_cast<MATH*>(m) : nullptr;
}

// Null is allowed, as the three helpers return null for it and nothing happens. RandomiseKind
// relies on this when it passes on the result of GetMOD directly.
void GUI::RandomiseMod(Mod* m)
{
    if (LFO* l = AsLFO(m))
        l->Random();
    else if (ENV* e = AsENV(m))
        e->Random();
    else if (MATH* x = AsMATH(m))
        x->Random();
}

void GUI::MODSRCLEMRandSel()
{
    const MListItem* row = SelectedModRow();
    if (row && row->obj)
        RandomiseMod(row->obj);
}

// kind indexes both arrays unchecked and must be 0, 1 or 2. Numbering starts at 1, so kind 1
// covers "ENV 1" to "ENV 4".
void GUI::RandomiseKind(int kind)
{
    if (!MODS)
        return;
    const char* names[3] = {"LFO", "ENV", "MATH"};
    const int counts[3] = {8, 4, 4};
    for (int i = 1; i <= counts[kind]; ++i)
        RandomiseMod(MODS->GetMOD(Format("%s %d", names[kind], i)));
}

void GUI::MODSRCLEMRandGroup()
{
    const MListItem* row = SelectedModRow();
    // The cast requires objType to number LFO, ENV and MATH as 0, 1 and 2, matching the arrays in
    // RandomiseKind.
    if (row)
        RandomiseKind(static_cast<int>(row->objType));
}

void GUI::MODSRCLEMRandAll()
{
    for (int k = 0; k < 3; ++k)
        RandomiseKind(k);
}

void GUI::MODSRCLEMRandClose()
{
    if (!EVENTS)
        return;
    std::string top;
    {
        std::lock_guard<std::mutex> lock(EVENTS->STATE_MTX);
        // The bottom page is never popped, which keeps the back() below valid.
        if (EVENTS->state.size() > 1)
            EVENTS->state.pop_back();
        top = EVENTS->state.back();
        EVENTS->incrEncoder = "MODVIEW_Next";
        EVENTS->decrEncoder = "MODVIEW_Prev";
    }
    menu_selections = EVENTS->MenuEntries(top);
}
