#include "system/pg_node_registry.h"

#include <unistd.h>

#include "system/pg_connection.h"
#include "system/pg_schema.h"
#include "system/user_store.h"

namespace {

// A nodes row is on line while the session named in it holds the node's
// lock (two-key advisory locks show as classid, objid, objsubid 2).
const std::string& live() {
    // Refers to the table as nodes, so the queries using it must not give that table an alias.
    // pg_locks shows the locks of every database on the server, hence the test for the current
    // one.
    static const std::string condition =
        "EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory'"
        " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
        " AND l.classid = " + std::to_string(PG_LOCK_NODE) +
        "::oid AND l.objid = nodes.node::oid AND l.objsubid = 2 AND l.granted"
        " AND l.pid = nodes.backend_pid)";
    return condition;
}

// The head must end where a condition can follow, as after WHERE, AND or WHERE NOT.
std::string sql(const std::string& head, const std::string& tail = "") {
    return head + live() + tail;
}

// The registry's changes one at a time, across every front end.
void lock_registry(PgConnection& db, const char* doing) {
    // This lock lasts until the transaction ends, so the caller must have one open; outside a
    // transaction it would be gone as soon as the statement finished.
    db.exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
            {std::to_string(PG_LOCK_BOARD), std::to_string(PG_LOCK_BOARD_REGISTRY)}, doing);
}

}  // namespace

class PgNodeRegistry::Claim final : public NodeClaim {
public:
    Claim(std::shared_ptr<PgConnection> db, int node) : NodeClaim(node), db_(std::move(db)) {}
    ~Claim() override;

    bool set_user(std::string_view user_cp437, int* other) override;
    bool still_held() override { return db_->alive(); }
    // The server says something unasked only when it ends the session; a
    // connection that fails (a keepalive unanswered) shows as readable too.
    int watch_fd() override { return db_->socket(); }

private:
    std::shared_ptr<PgConnection> db_;
};

PgNodeRegistry::PgNodeRegistry(std::shared_ptr<PgConnection> db, int max_nodes,
                               std::string front_end)
    : NodeRegistry(max_nodes, std::move(front_end)), db_(std::move(db)) {
    prepare_pg_schema(*db_);
}

std::unique_ptr<NodeClaim> PgNodeRegistry::take() { return take_from(1, true); }

std::unique_ptr<NodeClaim> PgNodeRegistry::take_door_node() {
    return take_from(DOOR_NODE_FIRST, false);
}

std::unique_ptr<NodeClaim> PgNodeRegistry::take_from(int first, bool capped) {
    const char* doing = "taking a node";
    PgTransaction tx(*db_, doing);
    lock_registry(*db_, doing);
    // What dead sessions left behind.
    db_->exec(sql("DELETE FROM nodes WHERE NOT ").c_str(), {}, doing);
    PgResult rows = db_->exec("SELECT node, front_end = $1 FROM nodes ORDER BY node",
                              {front_end()}, doing);
    int mine = 0;
    for (int i = 0; i < rows.rows(); ++i) {
        mine += rows.number(i, 1) != 0 && rows.number(i, 0) < DOOR_NODE_FIRST ? 1 : 0;
    }
    if (capped && mine >= max_nodes()) return nullptr;
    std::string pid = std::to_string(::getpid());
    std::string lock_class = std::to_string(PG_LOCK_NODE);
    int row = 0;
    for (int node = first;; ++node) {
        // The lowest number no row holds, whichever front end's.
        while (row < rows.rows() && rows.number(row, 0) < node) ++row;
        if (row < rows.rows() && rows.number(row, 0) == node) continue;
        // A session may hold a node's lock without a row (its take failed
        // after the lock): such a number is passed over.
        PgResult taken = db_->exec(
            "INSERT INTO nodes (node, front_end, pid, backend_pid)"
            " SELECT $1::integer, $2, $3::integer, pg_backend_pid()"
            " WHERE pg_try_advisory_lock($4::integer, $1::integer)",
            {std::to_string(node), front_end(), pid, lock_class}, doing);
        if (taken.changed() == 1) {
            tx.commit();
            return std::make_unique<Claim>(db_, node);
        }
        if (node > first + 100000) throw StoreError(db_->where() + ": no node number is free");
    }
}

std::vector<NodeRegistry::Entry> PgNodeRegistry::on_line() const {
    PgResult rows = db_->exec(
        sql("SELECT node, pid, user_name, front_end FROM nodes WHERE ", " ORDER BY node").c_str(),
        {}, "listing the nodes");
    std::vector<Entry> entries;
    for (int i = 0; i < rows.rows(); ++i) {
        Entry entry;
        entry.node = int(rows.number(i, 0));
        entry.pid = pid_t(rows.number(i, 1));
        // Listed only while the session of that process holds the node.
        entry.pid_vouched = true;
        entry.user = std::string(rows.bytes(i, 2));
        entry.front_end = std::string(rows.bytes(i, 3));
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// The front end's name as a lock key (FNV-1a).
int32_t name_hash(const std::string& name) {
    // Each process must get the same key for the same name, which std::hash does not promise. The
    // multiplication is meant to wrap at 32 bits. Names with equal hashes would share one hold.
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
    return int32_t(h);
}

class PgServerHold final : public ServerHold {
public:
    PgServerHold(std::shared_ptr<PgConnection> db, int32_t key) : db_(std::move(db)), key_(key) {}
    bool still_held() override { return db_->alive(); }
    ~PgServerHold() override {
        if (!db_->alive()) return;  // gone with the session
        try {
            db_->exec("SELECT pg_advisory_unlock($1::integer, $2::integer)",
                      {std::to_string(PG_LOCK_SERVER), std::to_string(key_)},
                      "letting the server's hold go");
        } catch (const StoreError&) {
        }
    }

private:
    std::shared_ptr<PgConnection> db_;
    int32_t key_;
};

}  // namespace

std::unique_ptr<ServerHold> PgNodeRegistry::hold_as_server() {
    int32_t key = name_hash(front_end());
    PgResult held = db_->exec("SELECT pg_try_advisory_lock($1::integer, $2::integer)",
                              {std::to_string(PG_LOCK_SERVER), std::to_string(key)},
                              "taking the server's hold");
    // False means another session has the lock; the call does not wait for it.
    if (held.number(0, 0) == 0) return nullptr;
    return std::make_unique<PgServerHold>(db_, key);
}

std::unique_ptr<ServerHold> PgNodeRegistry::hold_whole_board() {
    std::unique_ptr<ServerHold> own = hold_as_server();
    if (!own) return nullptr;
    // Two-key advisory locks show their first key as classid.
    PgResult others = db_->exec(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted"
        " AND classid = $1::integer::oid AND objsubid = 2 AND pid <> pg_backend_pid()"
        " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())",
        {std::to_string(uint32_t(PG_LOCK_SERVER))}, "looking for the front ends' servers");
    if (others.number(0, 0) > 0) return nullptr;
    return own;
}

PgNodeRegistry::Claim::~Claim() {
    if (!db_->alive()) return;  // the session's end let the lock go
    try {
        // The DELETE runs although nothing reads from it, as PostgreSQL completes data-changing
        // WITH parts regardless. Matching backend_pid spares a row that another session has since
        // put under this number.
        db_->exec("WITH gone AS (DELETE FROM nodes WHERE node = $2::integer"
                  " AND backend_pid = pg_backend_pid())"
                  " SELECT pg_advisory_unlock($1::integer, $2::integer)",
                  {std::to_string(PG_LOCK_NODE), std::to_string(node())}, "letting a node go");
    } catch (const StoreError&) {
        // The next take clears the row; the lock goes with the session.
    }
}

bool PgNodeRegistry::Claim::set_user(std::string_view user, int* other) {
    const char* doing = "naming a node's user";
    std::string key = name_key(user);
    std::string node_text = std::to_string(node());
    PgTransaction tx(*db_, doing);
    lock_registry(*db_, doing);
    // Looked up under the registry lock, so two nodes cannot both find a user free and take the
    // name. Rows of dead sessions do not block it.
    PgResult elsewhere = db_->exec(
        sql("SELECT node FROM nodes WHERE user_key = $1 AND node <> $2::integer AND ",
            " ORDER BY node LIMIT 1")
            .c_str(),
        {PgParam::bytes(key), node_text}, doing);
    if (elsewhere.rows() > 0) {
        if (other != nullptr) *other = int(elsewhere.number(0, 0));
        return false;
    }
    // Names are sent as raw bytes because the session's encoding is UTF-8, and code page 437 text
    // would be refused or misread.
    PgResult named = db_->exec(
        "UPDATE nodes SET user_key = $1, user_name = $2"
        " WHERE node = $3::integer AND backend_pid = pg_backend_pid()",
        {PgParam::bytes(key), PgParam::bytes(user), node_text}, doing);
    // No row changed means that it was cleared away or now belongs to another session. The throw
    // rolls the transaction back.
    if (named.changed() != 1) {
        throw StoreError(db_->where() + ": node " + node_text + " is no longer this session's");
    }
    tx.commit();
    return true;
}
