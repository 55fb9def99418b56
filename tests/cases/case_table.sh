# Reads the tables of cases in this folder (install_states.tsv,
# step_failures.tsv) for the shell runners. A table is tab-separated with a
# header line naming its columns; "#" begins a comment line and "-" stands
# for an empty field (bash's read merges runs of tabs, so no field is left
# empty in the file).

case_tables_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# case_rows TABLE: the table's rows without comments and header.
case_rows() {
    grep -v '^#' "$case_tables_dir/$1" | tail -n +2
}

# case_names TABLE RUNNER: the names of the cases that RUNNER takes, one a line.
case_names() {
    case_rows "$1" | awk -F'\t' -v runner="$2" '
        { n = split($2, runners, ","); for (i = 1; i <= n; i++) if (runners[i] == runner) print $1 }'
}

# case_row TABLE NAME: the case's row; fails when the table has none.
case_row() {
    case_rows "$1" | awk -F'\t' -v name="$2" '$1 == name { print; found = 1 } END { exit !found }'
}

# case_field VALUE: the field as text, "-" read as empty.
case_field() {
    [[ $1 == - ]] || printf '%s' "$1"
}
