// Reads an Access file with mdb-reader, a reader we did not write, and prints what it sees as
// JSON: the database password, the user tables, and every row of the tables named.
//   node read-mdb.mjs FILE [TABLE...]
import MDBReader from "mdb-reader";
import { readFileSync } from "node:fs";

const [file, ...tables] = process.argv.slice(2);
const reader = new MDBReader(readFileSync(file));
const out = { password: reader.getPassword(), tables: reader.getTableNames(), rows: {} };
for (const name of tables) {
    const table = reader.getTable(name);
    out.rows[name] = {
        columns: table.getColumnNames(),
        data: table.getData().map((row) => table.getColumnNames().map((c) => row[c])),
    };
}
process.stdout.write(JSON.stringify(out));
