// The node graph: the active node set drawn as a small wiring diagram in the left strip
// (x 2..62) of the main page and the node file pages. One box per node in a column of five
// rows (sources at the top, "OUT" always in the bottom row); the wires between them run in
// nine vertical lanes. Look_Up walks the graph from "OUT" into a table of wires per gap row,
// Place_Wire claims a lane for each wire, and DrawNodes draws boxes, wires and marks.
//
// Display thread, inside the frame pump with LAYOUT_MTX held, so the node set cannot change
// during a call. Nothing survives between calls: a switch, lock, bypass or swap shows in the
// next frame. The tables are small and fixed; wires that would fall outside them (an input
// below its consumer, a sixth node, no free lane) are dropped rather than written past them.
#include <algorithm>
#include <vector>

#include "graph/NodeMaster.h"
#include "nodes/ClipNode.h"
#include "ui/GUI.h"

namespace {

constexpr int kRowY[GUI::kGraphRows] = {18, 71, 124, 177, 226};  // reference y of each row
constexpr int kCentre = 32;                                      // x of the centre column
constexpr int kMaxDepth = 16;                                    // walk guard for cyclic sets

int LaneX(int lane)
{
    return kCentre + 7 * (lane - 4);
}

bool IsWire(int code)
{
    return code < 500;
}

int UpperRow(int code)
{
    return code / 100 - 1;
}

int LowerRow(int code)
{
    return code % 10 - 1;
}

int RowOf(const std::string& name, const std::string (&order)[GUI::kGraphRows])
{
    if (name.empty())
        return -1;
    for (int k = 0; k < GUI::kGraphRows; ++k)
        if (order[k] == name)
            return k;
    return -1;
}

bool Bypassed(Node* n)
{
    return n && n->HasIndicator() && n->Indicator() == 'D';
}

// Offers `code` to the gap rows from `from` down to `to`: the first row with a free slot
// takes it. Rows outside the table are skipped. Returns the number of rows offered.
int OfferCode(GUI::NodeTable& table, int code, int from, int to)
{
    int offered = 0;
    bool placed = false;
    for (int row = from; row >= to; --row) {
        ++offered;
        if (placed || row < 0 || row >= GUI::kGapRows)
            continue;
        for (int slot = 0; slot < GUI::kWireSlots; ++slot)
            if (table[row][slot] == GUI::kNoWire) {
                table[row][slot] = code;
                placed = true;
                break;
            }
    }
    return offered;
}

}  // namespace

void GUI::Look_Up(const std::string& node_name, NodeTable& node_table, const std::string (&node_order)[kGraphRows],
                  int& pos, int steps_up, int depth)
{
    Node* node = NM ? NM->GetNode(node_name) : nullptr;
    if (!node || depth > kMaxDepth)
        return;
    const int P = pos;
    int U = 4;
    for (int i = 0; i < node->inputNodeCount; ++i) {
        if (i == node->recursiveInput)
            continue;
        pos = P;
        Node* input = node->GetEffectiveInput(i);
        if (input) {
            const int row = RowOf(input->nodeName, node_order);
            if (row >= 0)
                U = row;
        }
        steps_up = OfferCode(node_table, (U + 1) * 100 + (i + 1) * 10 + (P + 1), P - 1, U);
        if (steps_up == 0) {
            // The input does not lie above the node: the wire is recorded one row lower.
            pos = P + 1;
            steps_up = OfferCode(node_table, (U + 1) * 100 + (i + 1) * 10 + (P + 2), P, U);
        }
        pos -= steps_up;
        if (input)
            Look_Up(input->nodeName, node_table, node_order, pos, steps_up, depth + 1);
    }
    pos += steps_up;
}

bool GUI::Place_Wire(int wire, WireTable& wt2, int center)
{
    const int U = UpperRow(wire), L = LowerRow(wire);
    if (U < 0 || L > kGraphRows - 1 || U >= L)
        return false;
    int c = center;
    while (c >= 0 && c < kLanes) {
        bool collides = false;
        for (int h = 2 * U; h <= 2 * L - 2; ++h)
            if (wt2[h][c] != 0)
                collides = true;
        if (!collides) {
            for (int h = 2 * L - 1; h >= 2 * U; --h)
                if (wt2[h][c] == 0 || wt2[h][c] == 9)
                    wt2[h][c] = U + 1;
            return true;
        }
        if (c > 4)
            ++c;
        else if (c < 4)
            --c;
        else if (wt2[2 * L - 1][2] != 0)
            c = 5;
        else if (wt2[2 * L - 1][6] != 0)
            c = 3;
        else
            c = 0;
    }
    return false;
}

void GUI::DrawNodes()
{
    if (!NM)
        return;
    const std::vector<std::string> active = NM->ReturnActiveNodes();

    // Rows: the first four active nodes, empty rows up to four, "OUT" last.
    std::string order[kGraphRows];
    int filled = 0;
    for (const std::string& name : active)
        if (name != "OUT" && filled < kGraphRows - 1)
            order[filled++] = name;
    order[kGraphRows - 1] = "OUT";
    Node* nodes[kGraphRows] = {};
    for (int k = 0; k < kGraphRows; ++k)
        nodes[k] = order[k].empty() ? nullptr : NM->GetNode(order[k]);

    NodeTable table;
    for (auto& row : table)
        std::fill(std::begin(row), std::end(row), kNoWire);
    int pos = 4;
    Look_Up("OUT", table, order, pos, 0);

    WireTable wt2 = {};
    for (int k = kGapRows - 1; k >= 0; --k) {
        if (IsWire(table[k][1])) {
            wt2[2 * k + 1][2] = 9;
            wt2[2 * k + 1][6] = 9;
        } else if (IsWire(table[k][0])) {
            wt2[2 * k + 1][4] = 9;
        }
    }
    int lastStart = 4;
    for (int k = kGapRows - 1; k >= 0; --k) {
        if (!IsWire(table[k][0]))
            continue;
        if (IsWire(table[k][1]) && table[k][1] != table[k][0]) {
            Place_Wire(table[k][0], wt2, 2);
            Place_Wire(table[k][1], wt2, 6);
            lastStart = 6;
        } else {
            Place_Wire(table[k][0], wt2, 4);
            lastStart = 4;
        }
    }

    // 1. Bypassed nodes, dimmed, under the wires.
    bool dimmed[kGraphRows] = {};
    SetFontSize(16);
    for (int k = 0; k < kGraphRows; ++k) {
        if (!Bypassed(nodes[k]))
            continue;
        const int y = kRowY[k];
        DrawNodeBox(2, y - 16, 60, 24, 5, nodes[k]->globalOverride.load());
        SetColor(0.4f, 0.4f, 0.4f, 1);
        const int len = static_cast<int>(order[k].size());
        DrawText(12 + (len <= 3 ? 20 - 5 * len : 0), y + 2, order[k]);
        dimmed[k] = true;
    }

    // 2. Wires, from the bottom gap up.
    for (int k = kGapRows - 1; k >= 0; --k) {
        const int L = k + 1;
        if (order[L].empty())
            continue;
        for (int r = 0; r < kLanes; ++r) {
            const int m = wt2[2 * k + 1][r];
            if (m < 1 || m > 8)
                continue;
            const int U = m - 1;
            if (U >= L)
                continue;
            const int x = LaneX(r);
            const int fy = kRowY[L] - 16;
            const int d = kRowY[L] - kRowY[U] - 30;
            int a = 0;
            SetColor(1, 1, 1, 1);
            SetLineThickness(2);
            if (r == 3) {
                a = 7;
                DrawLine(x + 7, fy, 0, 7);
                DrawLine(x + 7, fy - 7, -7, 0);
                DrawLine(x, fy - 7, 0, 7 - d);
                DrawLine(x, fy - d, 7, 0);
            } else if (r == 5) {
                a = -7;
                DrawLine(x - 7, fy, 0, -7);
                DrawLine(x - 7, fy - 7, 7, 0);
                DrawLine(x, fy - 7, 0, 7 - d);
                DrawLine(x, fy - d, -7, 0);
            } else if (r == 7 || r == 8) {
                a = lastStart == 6 ? -7 : 0;
                DrawLine(x + a, fy, 0, a);
                DrawLine(x + a, fy - 7, 7, 0);
                DrawLine(x, fy - 7, 0, -d - a);
                DrawLine(x, fy - d, a, 0);
            } else {
                DrawLine(x, fy, 0, -d);
            }
            if (L <= 3 && L - U >= 2) {
                SetColor(0, 0, 0, 1);
                for (int j = 1; j <= 2 && j < L - U; ++j) {
                    if (dimmed[L - j])
                        continue;
                    const int o = j == 1 ? 27 : 80;
                    for (int dy : {-27, -31, -1, 3})
                        DrawLine(x - 2, fy - o + dy, 4, 0);
                }
            }
            SetColor(0, 0, 1, 1);
            for (int dx : {2, 1, -1, -2})
                DrawLine(x + a + dx, fy, 0, -6);
            for (int kk = k; kk >= 0; --kk)
                if (wt2[2 * kk + 1][r] == m)
                    wt2[2 * kk + 1][r] = 0;
            SetColor(1, 1, 1, 1);
            if (x + a != kCentre)
                DrawLine(x, fy - d, kCentre - x, 0);
            DrawLine(kCentre, fy - d, 0, -8);
        }
    }

    // 3. Boxes and names, marks of each node, the feedback ends.
    std::vector<int> fbStarts, fbEnds;
    Node* fbSource = nullptr;
    for (int k = 0; k < kGraphRows; ++k) {
        Node* n = nodes[k];
        if (!n)
            continue;
        const int y = kRowY[k];
        const bool bypassed = Bypassed(n);
        int style;
        if (n->lock.load())
            style = bypassed ? 7 : 4;
        else if (n->selected.load() == 1)
            style = bypassed ? 6 : 3;
        else
            style = bypassed ? 5 : 1;
        if (style != 5)
            DrawNodeBox(2, y - 16, 60, 24, style, n->globalOverride.load());
        if (n == GLB_CLIP_NODE) {
            SetColor(0.5f, 0.5f, 0, 1);
            const int frames = GLB_CLIP_NODE->shownFrames.load();
            const float p = frames > 0 ? GLB_CLIP_NODE->shownPosition.load() / frames : 0.0f;
            if (p > 0)
                DrawLine(8, y + 4, static_cast<int>(std::min(p, 1.0f) * 50), 0);
        }
        SetColor(1, 1, 1, 1);
        if (style >= 1 && style <= 4) {
            const int len = static_cast<int>(order[k].size());
            DrawText(12 + (len <= 3 ? 20 - 5 * len : 0), y + 2, order[k]);
        }
        if (bypassed)
            DrawLine(kCentre, y - 18, 0, 28);
        if (n->HasIndicator() && n->Indicator() == 'S') {
            SetColor(0.8f, 0.8f, 0.8f, 1);
            SetFontSize(12);
            DrawText(30, y - 20, "S");
            SetFontSize(16);
        }
        if (n->recursiveInput != -1) {
            fbStarts.push_back(y - 4);
            fbSource = n->GetEffectiveInput(n->recursiveInput);
        } else if (fbSource && n == fbSource) {
            fbEnds.push_back(y - 4);
        }
    }

    // 4. Feedback: a dashed line at x 55 between the loop's ends, green dots on them.
    if (!fbStarts.empty() || !fbEnds.empty()) {
        const int s = fbStarts.empty() ? 240 : *std::min_element(fbStarts.begin(), fbStarts.end());
        const int e = fbEnds.empty() ? 0 : *std::max_element(fbEnds.begin(), fbEnds.end());
        SetColor(1, 1, 1, 1);
        SetLineThickness(1);
        DrawDashedLine(55, s, 0, e - s);
        SetColor(0, 1, 0, 1);
        for (int v : fbStarts)
            FillCircle(55, v, 3);
        for (int v : fbEnds)
            FillCircle(55, v, 3);
    }

    // 5. Three-input nodes in a crowded set get a stub for the input that has no lane.
    if (active.size() > 4) {
        for (int k = 3; k >= 0; --k) {
            Node* n = nodes[k];
            if (!n || n->inputNodeCount != 3)
                continue;
            const int y = kRowY[k];
            SetColor(1, 1, 1, 1);
            DrawLine(kCentre, y - 17, 0, -26);
            SetColor(0, 0, 1, 1);
            for (int x : {34, 33, 31, 30})
                DrawLine(x, y - 17, 0, -5);
        }
    }
}
