-- Pandoc filter for the printed manuals: regroups each table's rows so that
-- the print styles can keep a table from leaving a single row alone at the
-- foot or the head of a page.
--
-- The header row and the first two body rows form the first row group, the
-- last two rows the last one; print.css keeps both groups whole, and the
-- renderer moves a group that does not fit to the next page.  Tables of up to
-- three rows become one group and are never split.
--
-- The header row goes into the first group (as an intermediate head) rather
-- than a repeated table header: the renderer (weasyprint) forces the first
-- row group onto the page, split if need be, when a repeated header precedes
-- a group that avoids breaks.  Rows cannot carry the rule themselves either:
-- a row that avoids breaking inside is moved without looking at its
-- break-before.  So split tables do not repeat their header row.
function Table(tbl)
    local rows = {}
    for _, body in ipairs(tbl.bodies) do
        for _, row in ipairs(body.body) do
            table.insert(rows, row)
        end
    end
    local first = tbl.bodies[1]
    if first == nil then
        return nil
    end
    local function group(head, from, to)
        local slice = {}
        for i = from, to do
            table.insert(slice, rows[i])
        end
        return {attr = first.attr, body = slice, head = head, row_head_columns = first.row_head_columns}
    end
    local n = #rows
    local bodies
    if n <= 3 then
        bodies = {group(tbl.head.rows, 1, n)}
    elseif n == 4 then
        bodies = {group(tbl.head.rows, 1, 2), group({}, 3, 4)}
    else
        bodies = {group(tbl.head.rows, 1, 2), group({}, 3, n - 2), group({}, n - 1, n)}
    end
    tbl.head.rows = {}
    tbl.bodies = bodies
    return tbl
end
