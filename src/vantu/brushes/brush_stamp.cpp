/*
 * Maps one stamp's offsets to image columns and rows up front, so that a kernel clips by table
 * lookup instead of testing coordinates per pixel.
 */
#include "vantu/brushes/brush_stamp.h"

bool StampFootprint::Set(float x, float y, int reachIn, int width, int height)
{
    // Keeps span at 499 or less, the size of columns and rows.
    reach = reachIn < 0 ? 0 : (reachIn > MAX_REACH ? MAX_REACH : reachIn);
    first = 0;
    last = -1;
    consecutive = false;
    bool anyRow = false;
    int const span = 2 * reach + 1;
    for (int i = 0; i < span; ++i) {
        int const d = i - reach;
        int const column = static_cast<int>(x + static_cast<float>(d));
        int const row = static_cast<int>(y + static_cast<float>(d));
        columns[i] = column >= 0 && column < width ? column : -1;
        rows[i] = row >= 0 && row < height ? row : -1;
        anyRow = anyRow || rows[i] >= 0;
    }
    // The column of an offset never decreases with the offset, so the offsets inside
    // the image form one range.
    while (first < span && columns[first] < 0)
        ++first;
    last = span - 1;
    while (last >= first && columns[last] < 0)
        --last;
    if (first > last || !anyRow)
        return false;
    consecutive = true;
    // Truncation can repeat a column at the left edge: with x = 0.5, offsets -1 and 0 both give
    // column 0, so the stamp row is not one run.
    for (int i = first; i < last; ++i) {
        if (columns[i + 1] != columns[i] + 1) {
            consecutive = false;
            break;
        }
    }
    return true;
}
