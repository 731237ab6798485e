#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelmora {

// One line of SHOW GRANTS that grants privileges on data: what, and where.
// `database` is a pattern as the grant holds it (`%` and `_` wildcards, `\`
// escaping), "*" for every database; `table` is "*" for every table of it.
// Privileges are upper case as the server spells them ("ALL PRIVILEGES",
// "UPDATE"); `columns` is set for a grant on columns only.
struct Grant {
    std::string privilege;
    std::string database = "*", table = "*";
    std::vector<std::string> columns;
};

// The grants on data in SHOW GRANTS' lines; grants of roles to users,
// PROXY, and grants on routines are left out.
std::vector<Grant> ParseGrants(const std::vector<std::string> &lines);

// Whether `grants` give `privilege` on the column (any column when `column`
// is empty: then a grant on some columns only does not count).
bool Grants(const std::vector<Grant> &grants, std::string_view privilege, std::string_view database,
            std::string_view table, std::string_view column = {});

} // namespace kelmora
