// The stand-in SDK's calls are added here as they are built.
namespace tqnet_detail {
int placeholder = 0;
}
